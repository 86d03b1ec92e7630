#include "tools/scan/digest_producer.h"

#include <utility>

namespace Vx {
namespace Scan {
namespace {

// How long the destructor waits for reader processes to finish the file each is on.
constexpr DWORD kReaderFinishMs = 5000;

}  // namespace

DigestProducer::DigestProducer(std::vector<WalkEntry> entries, unsigned readers, ReaderProcessPlan processes)
    : readerCount_(readers), plan_(std::move(processes)) {
  if (!queue_.Build(entries)) {
    unqueued_.reserve(entries.size());
    for (WalkEntry& entry : entries) {
      unqueued_.push_back({{std::move(entry.openPath), std::move(entry.linuxPath), entry.identity}, entry.error});
    }
  }
  progress_.Create(nullptr, false, false);
}

DigestProducer::~DigestProducer() {
  if (queue_.Size()) queue_.Stop();
  for (VxRefPtr<VxThread>& reader : readers_) reader->Join();
  processes_.Finish(kReaderFinishMs);
}

bool DigestProducer::Start() {
  if (!unqueued_.empty() || queue_.Size() == 0) return false;
  for (unsigned i = 0; i < readerCount_; ++i) {
    VxRefPtr<VxThread> reader(new VxThread(&DigestProducer::ReaderMain, this));
    if (!reader->Start()) break;
    readers_.push_back(std::move(reader));
  }
  if (plan_.processes) {
    processes_.Start(plan_.program, &queue_, progress_.Handle(), readerCount_, plan_.processes);
  }
  return !readers_.empty() || processes_.Count() > 0;
}

unsigned DigestProducer::ReaderMain(void* self) {
  auto* producer = static_cast<DigestProducer*>(self);
  producer->ReadAll(producer->nextSlot_.fetch_add(1));
  return 0;
}

void DigestProducer::ReadAll(unsigned slot) {
  ReadBuffer buffer;
  ServeDigestQueue(&queue_, slot, &buffer, progress_.Handle());
}

uint64_t DigestProducer::BytesDone() const {
  return (queue_.Size() ? queue_.BytesDone() : 0) + bytesHere_.load(std::memory_order_relaxed);
}

FileDigest DigestProducer::ReadHere(size_t index) {
  if (!ownBuffer_) ownBuffer_.reset(new ReadBuffer());
  const bool queued = unqueued_.empty();
  const DWORD walkError = queued ? queue_.WalkError(index) : unqueued_[index].error;
  if (walkError) {
    FileDigest failed;
    failed.error = walkError;
    return failed;
  }
  uint64_t counted = 0;
  return DigestFile(queued ? queue_.Location(index) : unqueued_[index].location, ownBuffer_.get(),
                    [&](uint64_t done) {
                      bytesHere_.fetch_add(done - counted, std::memory_order_relaxed);
                      counted = done;
                    });
}

// A file is nobody's when a reader process ended while it was claimed but not answered: no
// thread and no living process holds it, and it is either claimed already or no reader is left
// to claim it.
bool DigestProducer::Orphaned(size_t index) const {
  if (readers_.empty() && processes_.AllEnded()) return true;
  if (index >= queue_.Claimed()) return false;
  for (size_t i = 0; i < readers_.size(); ++i) {
    if (queue_.Slot(static_cast<unsigned>(i)) == static_cast<LONG>(index)) return false;
  }
  for (size_t i = 0; i < processes_.Count(); ++i) {
    if (!processes_.HasEnded(i) && queue_.Slot(processes_.SlotOf(i)) == static_cast<LONG>(index)) return false;
  }
  // A reader between its claim and its slot's update is not seen: it reads the file a second
  // time, and its answer is not taken.
  return true;
}

FileDigest DigestProducer::Take(size_t index, DWORD sliceMs, const std::function<void()>& idle) {
  // With no reader left, Take reads on its own; nothing is waited for.
  if (readers_.empty() && (processes_.Count() == 0 || processesEnded_)) return ReadHere(index);
  for (;;) {
    queue_.WaitFor(static_cast<LONG>(index));
    if (queue_.Done(index)) {
      queue_.WaitFor(DigestQueueLayout::kIdle);
      return queue_.Result(index);
    }
    bool timedOut = false;
    progress_.Wait(sliceMs, &timedOut);
    if (idle) idle();
    if (processes_.AnyEnded() && !queue_.Done(index) && Orphaned(index)) {
      processesEnded_ = processes_.AllEnded();
      queue_.WaitFor(DigestQueueLayout::kIdle);
      return ReadHere(index);
    }
  }
}

}  // namespace Scan
}  // namespace Vx
