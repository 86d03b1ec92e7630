#include "tools/scan/digest_producer.h"

#include <utility>

namespace Vx {
namespace Scan {

DigestProducer::DigestProducer(std::vector<WalkEntry> entries, unsigned readers)
    : digests_(entries.size()), done_(entries.size(), 0), readerCount_(readers ? readers : 1) {
  targets_.reserve(entries.size());
  for (WalkEntry& entry : entries) {
    targets_.push_back({{std::move(entry.openPath), std::move(entry.linuxPath), entry.identity}, entry.error});
  }
  progress_.Create(nullptr, false, false);
}

DigestProducer::~DigestProducer() {
  stop_.store(true);
  for (VxRefPtr<VxThread>& reader : readers_) reader->Join();
}

bool DigestProducer::Start() {
  for (unsigned i = 0; i < readerCount_; ++i) {
    VxRefPtr<VxThread> reader(new VxThread(&DigestProducer::ReaderMain, this));
    if (!reader->Start()) break;
    readers_.push_back(std::move(reader));
  }
  return !readers_.empty();
}

unsigned DigestProducer::ReaderMain(void* self) {
  static_cast<DigestProducer*>(self)->ReadAll();
  return 0;
}

FileDigest DigestProducer::Compute(size_t index, ReadBuffer* buffer) {
  const Target& target = targets_[index];
  if (target.error) {
    FileDigest failed;
    failed.error = target.error;
    return failed;
  }
  uint64_t counted = 0;
  return DigestFile(target.location, buffer, [&](uint64_t done) {
    bytesDone_.fetch_add(done - counted, std::memory_order_relaxed);
    counted = done;
  });
}

void DigestProducer::ReadAll() {
  ReadBuffer buffer;
  while (!stop_.load()) {
    const size_t index = next_.fetch_add(1);
    if (index >= targets_.size()) return;
    FileDigest digest;
    try {
      digest = Compute(index, &buffer);
    } catch (...) {
      // A claimed file always gets an answer, or its consumer would wait for ever.
      digest = FileDigest();
      digest.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    bool wake = false;
    {
      VxAutoLock guard(&lock_);
      digests_[index] = digest;
      done_[index] = 1;
      wake = waitingFor_ == index;
    }
    // Signalled only for the file the consumer waits for: an event per file would cost a round
    // trip to the kernel (the Wine server) for every file read.
    if (wake) progress_.Set();
  }
}

FileDigest DigestProducer::Take(size_t index, DWORD sliceMs, const std::function<void()>& idle) {
  if (readers_.empty()) {
    // No reading thread: this thread reads, with a buffer kept for the producer's life.
    if (!ownBuffer_) ownBuffer_.reset(new ReadBuffer());
    return Compute(index, ownBuffer_.get());
  }
  for (;;) {
    {
      VxAutoLock guard(&lock_);
      if (done_[index]) {
        waitingFor_ = kNobody;
        return digests_[index];
      }
      waitingFor_ = index;
    }
    bool timedOut = false;
    progress_.Wait(sliceMs, &timedOut);
    if (idle) idle();
  }
}

}  // namespace Scan
}  // namespace Vx
