#include "host/shm_channel.h"

#include <algorithm>
#include <cstring>

#include "foundation/ref_counted.h"
#include "foundation/trust_path.h"
#include "foundation/thread.h"
#include "host/batch_translation.h"
#include "host/channel_counters.h"

namespace Vx {

namespace {

// SECTION_QUERY | SECTION_MAP_WRITE | SECTION_MAP_READ for the mapping; the same bits ask for a
// shared read-write view.
constexpr DWORD kChannelAccess = 7;
constexpr DWORD kWorkerWaitMs = 5000;
constexpr DWORD kResultRetryMs = 10;
// The engine path is held as the trust check takes paths: at most 520 characters, so the host and
// the check refuse exactly the same paths.
constexpr size_t kEnginePathChars = kTrustPathBuffer;

// One take of the controller's named mutex for a header access. The wait also ends when the
// controller's process ends: the channel then has nobody left to serve, and another process that
// holds the mutex must not keep the host waiting for ever after its controller. The mutex comes
// first in the wait, so one that is free (or abandoned by the dead controller) is still taken.
class ControllerMutexTake : private VxNonCopyable {
 public:
  ControllerMutexTake(VxMutex* mutex, HANDLE controllerProcess) : mutex_(mutex) {
    HANDLE handles[2] = {mutex->Handle(), controllerProcess};
    const DWORD wait = ::WaitForMultipleObjects(controllerProcess ? 2 : 1, handles, FALSE, INFINITE);
    CountMutexTake();
    held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
    controllerEnded_ = controllerProcess && wait == WAIT_OBJECT_0 + 1;
  }
  ~ControllerMutexTake() {
    if (held_) mutex_->Unlock();
  }
  // False once the controller has ended without the mutex coming free: the access is skipped. A
  // take that failed outright still lets the access go ahead, unlocked, and nothing is released.
  bool MayAccess() const { return !controllerEnded_; }

 private:
  VxMutex* mutex_;  // weak
  bool held_ = false;
  bool controllerEnded_ = false;
};

void Signal(VxEvent& event) {
  CountSignal();
  event.Set();
}

}  // namespace

template <typename Access>
bool VxShmChannel::WithHeader(Access access) {
  VxAutoLock viewGuard(&headerLock_);
  if (!header_) return false;
  ControllerMutexTake take(mutex_.get(), controllerProcess_.Get());
  if (!take.MayAccess()) return false;
  access(*header_);
  return true;
}

VxShmChannel::~VxShmChannel() { Close(); }

VxShmChannel::RunOutcome VxShmChannel::Run(const wchar_t* channelName) {
  if (!Open(channelName)) {
    Close();
    return RunOutcome::kFinished;
  }
  VxRefPtr<VxThread> worker(new VxThread(&VxShmChannel::WorkerThreadMain, this));
  const bool workerStarted = worker->Start();
  VxRefPtr<VxThread> reader(new VxThread(&VxShmChannel::ReaderThreadMain, this));
  const bool readerStarted = workerStarted && reader->Start();
  // A channel without both threads cannot serve: ask whichever runs to end, as its own epilogue would.
  if (!readerStarted) ThreadEpilogue();

  WithHeader([](ChannelHeader& header) { header.hostState = kHostStateReady; });
  Signal(resultEvent_);

  reader->Join();
  const bool workerEnded = worker->Wait(kWorkerWaitMs);
  reader.Reset();
  worker.Reset();
  if (!workerEnded) {
    LetGoOfHeader();
    return RunOutcome::kWorkerStillInEngine;
  }
  Close();
  return RunOutcome::kFinished;
}

// Each step's failure leaves what it opened to Close, as Run does when Open fails.
bool VxShmChannel::Open(const wchar_t* channelName) {
  uint64_t viewSize = 0;
  return MapView(channelName, &viewSize) && CheckHeader() && OpenNamedObjects() && BindEngine(viewSize);
}

bool VxShmChannel::MapView(const wchar_t* channelName, uint64_t* viewSize) {
  if (!channelName || !channelName[0]) return false;
  mapping_.Reset(::OpenFileMappingW(kChannelAccess, FALSE, channelName));
  if (!mapping_.IsValid()) return false;
  view_.Reset(::MapViewOfFile(mapping_.Get(), kChannelAccess, 0, 0, 0));
  if (!view_.IsValid()) return false;
  *viewSize = VxViewBounds::QueryViewSize(view_.Get());
  // The fixed header and at least a terminator of the engine path must be readable.
  if (*viewSize < kEnginePathOffset + sizeof(wchar_t)) return false;
  bounds_ = VxViewBounds(*viewSize, kEnginePathOffset);
  return true;
}

bool VxShmChannel::CheckHeader() {
  const ChannelHeader* header = static_cast<const ChannelHeader*>(view_.Get());
  if (header->magic != kChannelMagic) return false;
  controllerProcess_.Reset(::OpenProcess(SYNCHRONIZE, FALSE, header->controllerPid));
  if (!controllerProcess_.IsValid()) return false;
  return header->stopFlag == 0 && header->requestRecordSize == kChannelRequestSize &&
         header->resultRecordSize == kChannelResultSize;
}

bool VxShmChannel::OpenNamedObjects() {
  // Names sit at odd offsets; the system refuses a misaligned name, so each is copied out first,
  // bounded by its field. The controller made all three: each must exist already.
  const uint8_t* bytes = static_cast<const uint8_t*>(view_.Get());
  wchar_t name[kChannelObjectNameChars];
  auto copyName = [&](size_t offset, size_t fieldBytes) {
    return CopyBoundedWideString(bytes + offset, fieldBytes, name, kChannelObjectNameChars, nullptr);
  };
  if (!copyName(offsetof(ChannelHeader, requestEventName), sizeof(ChannelHeader::requestEventName)) ||
      !requestEvent_.Create(name, false, false) || !requestEvent_.AlreadyExisted()) {
    return false;
  }
  if (!copyName(offsetof(ChannelHeader, resultEventName), sizeof(ChannelHeader::resultEventName)) ||
      !resultEvent_.Create(name, false, false) || !resultEvent_.AlreadyExisted()) {
    return false;
  }
  if (!copyName(offsetof(ChannelHeader, mutexName), sizeof(ChannelHeader::mutexName))) return false;
  mutex_.reset(new VxMutex);
  mutex_->Create(name);
  if (!mutex_->IsValid() || !mutex_->AlreadyExisted()) return false;
  return wakeEvent_.Create(nullptr, false, false);
}

bool VxShmChannel::BindEngine(uint64_t viewSize) {
  {
    VxAutoLock viewGuard(&headerLock_);
    header_ = reinterpret_cast<ChannelHeader*>(view_.Get());
  }

  // The path runs to its terminator, but never past the view nor past what a path buffer holds.
  const uint8_t* bytes = static_cast<const uint8_t*>(view_.Get());
  std::unique_ptr<wchar_t[]> enginePath(new wchar_t[kEnginePathChars]);
  size_t pathChars = 0;
  bool loaded = false;
  uint32_t engineFlags = 0;
  WithHeader([&](ChannelHeader& h) { engineFlags = h.engineFlags; });
  if (CopyBoundedWideString(bytes + kEnginePathOffset, viewSize - kEnginePathOffset, enginePath.get(),
                            kEnginePathChars, &pathChars)) {
    bounds_.SetHeaderEnd(kEnginePathOffset + (pathChars + 1) * sizeof(wchar_t));
    loaded = engine_.Load(enginePath.get(), engineFlags);
  }
  if (!loaded) {
    WithHeader([](ChannelHeader& h) { h.errorCode = kChannelErrorEngineBinding; });
    return false;
  }
  return true;
}

void VxShmChannel::LetGoOfHeader() {
  VxAutoLock viewGuard(&headerLock_);
  if (header_) {
    ControllerMutexTake take(mutex_.get(), controllerProcess_.Get());
    if (take.MayAccess()) header_->hostState = kHostStateClosing;
  }
  header_ = nullptr;
}

void VxShmChannel::Close() {
  LetGoOfHeader();
  {
    // Taken only after the header lock is released: the list lock always comes first.
    VxAutoLock lists(&listLock_);
    pendingRequests_.clear();
  }
  view_.Close();
  mapping_.Close();
  requestEvent_.Close();
  resultEvent_.Close();
  if (mutex_) mutex_->Close();
  mutex_.reset();
  controllerProcess_.Close();
  wakeEvent_.Close();
}

unsigned VxShmChannel::ReaderThreadMain(void* self) {
  VxShmChannel* channel = static_cast<VxShmChannel*>(self);
  try {
    channel->ReaderLoop();
  } catch (...) {
    // An allocation failure ends the loop; the epilogue still tells the worker and the controller.
  }
  channel->ThreadEpilogue();
  return 0;
}

unsigned VxShmChannel::WorkerThreadMain(void* self) {
  VxShmChannel* channel = static_cast<VxShmChannel*>(self);
  try {
    channel->QueryLoop();
  } catch (...) {
    // As for the reader: the host must end cleanly, not leave requests piling up unanswered.
  }
  channel->ThreadEpilogue();
  return 0;
}

void VxShmChannel::ThreadEpilogue() noexcept {
  VxAutoLock viewGuard(&headerLock_);
  if (!header_) return;
  ControllerMutexTake take(mutex_.get(), controllerProcess_.Get());
  if (take.MayAccess()) header_->stopFlag = 1;
  Signal(wakeEvent_);
}

void VxShmChannel::ReaderLoop() {
  HANDLE handles[2] = {requestEvent_.Handle(), controllerProcess_.Get()};
  BatchBuffer<ChannelRequest> taken;
  for (;;) {
    if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) return;
    taken.clear();
    {
      VxAutoLock viewGuard(&headerLock_);
      if (!header_) return;
      ControllerMutexTake take(mutex_.get(), controllerProcess_.Get());
      if (!take.MayAccess()) return;
      ChannelHeader& header = *header_;
      if (header.stopFlag) return;
      const uint64_t count = header.requestCount;
      if (count == 0) continue;
      const uint64_t first = header.requestOffset;
      const uint64_t last = first + (count - 1) * kChannelRequestSize;
      // Record starts only grow, so when the last record starts within the limit and lies inside
      // the view, so does every record before it.
      if (last > header.requestLimit || !bounds_.Fits(last, kChannelRequestSize)) {
        ControllerMutexTake again(mutex_.get(), controllerProcess_.Get());
        header.errorCode = kChannelErrorRequestOutOfBounds;
        return;
      }
      const ChannelRequest* records =
          reinterpret_cast<const ChannelRequest*>(static_cast<const uint8_t*>(view_.Get()) + first);
      taken.assign(records, records + count);
      header.requestCount = 0;
    }
    if (!taken.empty()) {
      VxAutoLock lists(&listLock_);
      // Handed over by swapping when nothing waits, so both buffers keep their storage.
      if (pendingRequests_.empty()) {
        pendingRequests_.swap(taken);
      } else {
        pendingRequests_.insert(pendingRequests_.end(), taken.begin(), taken.end());
      }
      Signal(wakeEvent_);
    }
  }
}

void VxShmChannel::QueryLoop() {
  if (!engine_.IsLoaded()) return;
  HANDLE handles[2] = {wakeEvent_.Handle(), controllerProcess_.Get()};
  bool resultsLeftOver = false;
  for (;;) {
    const DWORD wait = ::WaitForMultipleObjects(2, handles, FALSE, resultsLeftOver ? kResultRetryMs : INFINITE);
    if (wait == WAIT_OBJECT_0) {
      bool stop = true;
      WithHeader([&](ChannelHeader& header) { stop = header.stopFlag != 0; });
      if (stop) return;
      batch_.clear();
      {
        VxAutoLock lists(&listLock_);
        batch_.swap(pendingRequests_);
      }
      if (!batch_.empty()) {
        // One take for both, in their order: the batch starts without error, then goes to the engine.
        WithHeader([](ChannelHeader& header) {
          header.errorCode = kChannelErrorNone;
          header.hostState = kHostStateBatchToEngine;
        });
        const uint32_t count = static_cast<uint32_t>(batch_.size());
        results_.resize(count);  // every record is written in full below, whatever the engine does
        const bool called = engine_.Query(batch_.data(), results_.data(), count);
        if (!called) {
          WithHeader([](ChannelHeader& header) { header.errorCode = kChannelErrorEngineCallNotMade; });
        }
        VxAutoLock lists(&listLock_);
        if (!called) FillDefaultResults(batch_.data(), results_.data(), count);
        if (pendingResults_.empty()) {
          pendingResults_.swap(results_);
        } else {
          pendingResults_.insert(pendingResults_.end(), results_.begin(), results_.end());
        }
        WithHeader([](ChannelHeader& header) { header.hostState = kHostStateResultsQueued; });
      }
    } else if (wait != WAIT_TIMEOUT) {
      return;
    }
    WithHeader([](ChannelHeader& header) { header.hostState = kHostStateWritingResults; });
    if (!FlushResults(&resultsLeftOver)) return;
    WithHeader([](ChannelHeader& header) { header.hostState = kHostStateWriteDone; });
  }
}

bool VxShmChannel::FlushResults(bool* resultsLeftOver) {
  *resultsLeftOver = false;
  BatchBuffer<ChannelResult>& moved = flushing_;
  moved.clear();
  {
    VxAutoLock lists(&listLock_);
    moved.swap(pendingResults_);
  }
  size_t copied = 0;
  {
    VxAutoLock viewGuard(&headerLock_);
    if (!header_) return false;
    ControllerMutexTake take(mutex_.get(), controllerProcess_.Get());
    if (!take.MayAccess()) return false;
    ChannelHeader& header = *header_;
    if (header.stopFlag) return false;
    if (moved.empty()) return true;
    const uint64_t written = header.resultCount;
    const uint64_t capacity = header.resultCapacity;
    const uint64_t areaOffset = header.resultOffset;
    // The area the controller declares must lie inside the view and behind the header; one that
    // does not is treated like a count the area cannot hold.
    const bool areaSound =
        capacity == 0 || bounds_.UsableResultSlots(areaOffset, capacity, kChannelResultSize) == capacity;
    if (written > capacity || !areaSound) {
      ControllerMutexTake again(mutex_.get(), controllerProcess_.Get());
      header.errorCode = kChannelErrorResultArea;
      return false;
    }
    copied = static_cast<size_t>(std::min<uint64_t>(moved.size(), capacity - written));
    if (copied) {
      uint8_t* target = static_cast<uint8_t*>(view_.Get()) + areaOffset + written * kChannelResultSize;
      std::memcpy(target, moved.data(), copied * kChannelResultSize);
      header.resultCount = static_cast<uint32_t>(written + copied);
    }
    if (header.resultCount != 0) Signal(resultEvent_);
  }
  VxAutoLock lists(&listLock_);
  if (copied < moved.size()) {
    pendingResults_.insert(pendingResults_.begin(), moved.begin() + copied, moved.end());
  }
  *resultsLeftOver = !pendingResults_.empty();
  return true;
}

}  // namespace Vx
