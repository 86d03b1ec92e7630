#include "controller/channel_controller.h"

#include <algorithm>
#include <cstring>

namespace Vx {
namespace Controller {

namespace {

// A controller never waits for ever on a host that may be broken: the longest any single mutex
// take may last before the controller gives up on that access.
constexpr DWORD kMutexWaitMs = 30000;

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

std::wstring Hex(uint32_t value) {
  wchar_t text[16];
  swprintf(text, 16, L"%X", value);
  return text;
}

// Short enough that every derived object name stays within 47 characters.
std::wstring UniqueBase() {
  static volatile LONG sequence = 0;
  const LONG n = ::InterlockedIncrement(&sequence);
  return L"VxCh" + Hex(::GetCurrentProcessId()) + L"-" + Hex(static_cast<uint32_t>(n)) + L"-" +
         Hex(::GetTickCount());
}

void CopyName(const std::wstring& name, wchar_t (&field)[kChannelObjectNameChars]) {
  std::memset(field, 0, sizeof(field));
  const size_t n = std::min(name.size(), kChannelObjectNameChars - 1);
  std::memcpy(field, name.data(), n * sizeof(wchar_t));
}

std::wstring BoundedText(const wchar_t* field, size_t chars) {
  size_t n = 0;
  while (n < chars && field[n] != L'\0') ++n;
  return std::wstring(field, n);
}

}  // namespace

std::wstring HostStateText(uint32_t hostState) {
  switch (hostState) {
    case 0: return L"not ready yet";
    case kHostStateReady: return L"ready";
    case kHostStateBatchToEngine: return L"handing a batch to the engine";
    case kHostStateResultsQueued: return L"the engine answered; results queued";
    case kHostStateWritingResults: return L"writing results into the result area";
    case kHostStateWriteDone: return L"results written";
    case kHostStateClosing: return L"closed";
    default: return L"unknown host state " + std::to_wstring(hostState);
  }
}

std::wstring ErrorCodeText(uint32_t errorCode) {
  switch (errorCode) {
    case kChannelErrorNone: return L"no error";
    case kChannelErrorEngineBinding:
      return L"the engine library could not be bound (trust check, load, exports or engine start "
             L"failed)";
    case kChannelErrorEngineCallNotMade:
      return L"the engine call for a batch was not made; its results carry default verdicts";
    case kChannelErrorRequestOutOfBounds:
      return L"a request record lay beyond requestLimit or outside the mapping; the host stopped "
             L"reading requests";
    case kChannelErrorResultArea:
      return L"resultCount exceeded what the result area holds; the host stopped writing results";
    default: return L"unknown error code " + std::to_wstring(errorCode);
  }
}

ChannelRequest MakeRequest(uint32_t userData0, const Digest& digest) {
  ChannelRequest request{};
  request.userData0 = userData0;
  std::memcpy(request.digest, digest.data(), std::min<size_t>(digest.size(), sizeof(request.digest)));
  return request;
}

ScanResult ToScanResult(const ChannelResult& record) {
  ScanResult result;
  result.userData0 = record.userData0;
  result.ndVerdict = record.ndVerdict;
  result.qmVerdict = record.qmVerdict;
  result.qhVerdict = record.qhVerdict;
  // The names are copied out of a packed record at unaligned offsets into aligned storage.
  wchar_t name[kChannelThreatNameChars];
  std::memcpy(name, record.ndThreatName, sizeof(name));
  result.ndThreatName = BoundedText(name, kChannelThreatNameChars);
  std::memcpy(name, record.qmThreatName, sizeof(name));
  result.qmThreatName = BoundedText(name, kChannelThreatNameChars);
  std::memcpy(name, record.qhThreatName, sizeof(name));
  result.qhThreatName = BoundedText(name, kChannelThreatNameChars);
  return result;
}

ChannelController::HeaderLock::HeaderLock(VxMutex* mutex)
    : mutex_(mutex), locked_(mutex && mutex->Lock(kMutexWaitMs)) {}

ChannelController::HeaderLock::~HeaderLock() {
  if (locked_) mutex_->Unlock();
}

ChannelController::ChannelController(const ChannelOptions& options) : options_(options) {}

ChannelController::~ChannelController() {
  if (host_.IsRunning()) Stop(10000);
  // A host that did not end in time is terminated by HostProcess.
}

bool ChannelController::Fail(const std::wstring& text) {
  lastError_ = text + L" (error " + std::to_wstring(::GetLastError()) + L")";
  return false;
}

bool ChannelController::CreateNamedEvent(const std::wstring& name, VxUniqueHandle* event) {
  event->Reset(::CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
  if (!event->IsValid()) return Fail(L"cannot create the event " + name);
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    event->Close();
    return Fail(L"the event " + name + L" already exists");
  }
  return true;
}

bool ChannelController::Create() {
  if (view_.IsValid()) return Fail(L"the channel is already created");
  const std::wstring base = UniqueBase();
  mappingName_ = options_.channelName.empty() ? base + L"-map" : options_.channelName;
  requestEventName_ = base + L"-req";
  resultEventName_ = base + L"-res";
  mutexName_ = base + L"-mtx";

  const size_t pathBytes = (options_.enginePath.size() + 1) * sizeof(wchar_t);
  const size_t requestOffset = AlignUp(kEnginePathOffset + pathBytes, 16);
  const size_t resultOffset =
      AlignUp(requestOffset + size_t(options_.requestCapacity) * kChannelRequestSize, 16);
  // Whole pages: the host may read every byte of the view it maps, so the controller sees them too.
  const size_t total = AlignUp(resultOffset + size_t(options_.resultCapacity) * kChannelResultSize, 4096);

  mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(total), mappingName_.c_str()));
  if (!mapping_.IsValid()) return Fail(L"cannot create the mapping " + mappingName_);
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    mapping_.Close();
    return Fail(L"the mapping " + mappingName_ + L" already exists");
  }
  view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view_.IsValid()) return Fail(L"cannot map the channel");
  viewSize_ = total;

  if (options_.createRequestEvent && !CreateNamedEvent(requestEventName_, &requestEvent_)) return false;
  if (options_.createResultEvent && !CreateNamedEvent(resultEventName_, &resultEvent_)) return false;
  if (options_.createMutex) {
    mutex_.reset(new VxMutex);
    mutex_->Create(mutexName_.c_str());
    if (!mutex_->IsValid()) return Fail(L"cannot create the mutex " + mutexName_);
    if (mutex_->AlreadyExisted()) return Fail(L"the mutex " + mutexName_ + L" already exists");
  }

  // The host has not been started yet, so nobody else can see these bytes.
  uint8_t* bytes = RawView();
  std::memset(bytes, 0, total);
  ChannelHeader* header = RawHeader();
  header->magic = kChannelMagic;
  header->controllerPid = ::GetCurrentProcessId();
  header->stopFlag = 0;
  header->resultCapacity = options_.resultCapacity;
  header->engineFlags = options_.engineFlags;
  header->requestOffset = static_cast<uint32_t>(requestOffset);
  header->requestRecordSize = kChannelRequestSize;
  header->resultOffset = static_cast<uint32_t>(resultOffset);
  header->resultRecordSize = kChannelResultSize;
  header->requestLimit = static_cast<uint32_t>(
      requestOffset + (options_.requestCapacity ? options_.requestCapacity - 1 : 0) * kChannelRequestSize);
  CopyName(requestEventName_, header->requestEventName);
  CopyName(resultEventName_, header->resultEventName);
  CopyName(mutexName_, header->mutexName);
  std::memcpy(bytes + kEnginePathOffset, options_.enginePath.c_str(), pathBytes);
  lastError_.clear();
  return true;
}

bool ChannelController::StartHost() { return StartHostWithArguments(L"--shm=" + mappingName_); }

bool ChannelController::StartHostWithArguments(const std::wstring& arguments) {
  const std::wstring path = options_.hostPath.empty() ? HostProcess::DefaultHostPath() : options_.hostPath;
  readySignalTaken_ = false;
  if (!host_.Start(path, arguments)) {
    ::SetLastError(host_.LastError());
    return Fail(L"cannot start " + path);
  }
  return true;
}

bool ChannelController::WaitReady(DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  for (;;) {
    // A host that failed to open writes hostState 6 just before it ends: that is no readiness.
    const HostStatus status = Status();
    const bool closed = status.hostState == kHostStateClosing;
    const bool running = host_.IsRunning();
    const bool serving = status.hostState >= kHostStateReady && !closed && running;
    const ULONGLONG now = ::GetTickCount64();
    // The host writes hostState 1 and only then signals the result event. Readiness is that signal
    // taken together with the state: a state read before the signal came would leave the signal
    // pending, and the next wait for results would wake on it with nothing to take. A host that
    // reports readiness but whose signal never reaches this event still counts as ready when the
    // time is up.
    if (serving && (readySignalTaken_ || !resultEvent_.IsValid() || now >= deadline)) {
      readySignalTaken_ = true;
      // The signal taken here may also have stood for results already written (requests submitted
      // before readiness): it is given back for Receive to find.
      if (status.resultCount != 0) ::SetEvent(resultEvent_.Get());
      return true;
    }
    if (closed || !running || now >= deadline) {
      lastError_ = L"the host is not ready: " + DescribeStatus();
      return false;
    }
    const DWORD remaining = static_cast<DWORD>(deadline - now);
    if (resultEvent_.IsValid()) {
      HANDLE handles[2] = {resultEvent_.Get(), host_.Handle()};
      if (::WaitForMultipleObjects(2, handles, FALSE, remaining) == WAIT_OBJECT_0) readySignalTaken_ = true;
    } else {
      // Without a result event the host cannot open the channel; only its end is worth waiting for.
      ::WaitForSingleObject(host_.Handle(), std::min<DWORD>(remaining, 100));
    }
  }
}

bool ChannelController::Submit(const std::vector<ChannelRequest>& requests) {
  if (!view_.IsValid()) return Fail(L"the channel is not created");
  {
    HeaderLock lock(mutex_.get());
    ChannelHeader* header = RawHeader();
    const uint64_t pending = header->requestCount;
    if (pending + requests.size() > options_.requestCapacity) {
      lastError_ = L"the request area is full";
      return false;
    }
    uint8_t* at = RawView() + header->requestOffset + pending * kChannelRequestSize;
    if (!requests.empty()) std::memcpy(at, requests.data(), requests.size() * kChannelRequestSize);
    header->requestCount = static_cast<uint32_t>(pending + requests.size());
  }
  for (const ChannelRequest& request : requests) outstanding_.insert(request.userData0);
  SignalRequestEvent();
  return true;
}

bool ChannelController::SubmitDigests(const std::vector<Digest>& digests, std::vector<uint32_t>* tags) {
  std::vector<ChannelRequest> requests;
  std::vector<uint32_t> given;
  requests.reserve(digests.size());
  for (const Digest& digest : digests) {
    given.push_back(nextTag_);
    requests.push_back(MakeRequest(nextTag_++, digest));
  }
  if (!Submit(requests)) return false;
  if (tags) *tags = std::move(given);
  return true;
}

std::vector<ChannelResult> ChannelController::TakeRawResults() {
  std::vector<ChannelResult> taken;
  if (!view_.IsValid()) return taken;
  HeaderLock lock(mutex_.get());
  ChannelHeader* header = RawHeader();
  const uint64_t claimed = header->resultCount;
  const uint64_t offset = header->resultOffset;
  const uint64_t fits = offset < viewSize_ ? (viewSize_ - offset) / kChannelResultSize : 0;
  const uint64_t count = std::min(claimed, fits);
  if (count) {
    taken.resize(static_cast<size_t>(count));
    std::memcpy(taken.data(), RawView() + offset, taken.size() * kChannelResultSize);
  }
  header->resultCount = 0;
  return taken;
}

bool ChannelController::Receive(std::vector<ScanResult>* results, DWORD milliseconds) {
  if (!view_.IsValid()) return false;
  if (!resultEvent_.IsValid()) return TakeResults(results);
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  HANDLE handles[2] = {resultEvent_.Get(), host_.Handle()};
  const DWORD n = handles[1] ? 2 : 1;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    const DWORD remaining = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    const DWORD wait = ::WaitForMultipleObjects(n, handles, FALSE, remaining);
    if (TakeResults(results)) return true;
    // A signal with nothing to take is left over from results taken after an earlier signal, or
    // from readiness: it says nothing about what is still to come, so the wait goes on.
    if (wait != WAIT_OBJECT_0 || ::GetTickCount64() >= deadline) return false;
  }
}

bool ChannelController::TakeResults(std::vector<ScanResult>* results) {
  const std::vector<ChannelResult> taken = TakeRawResults();
  for (const ChannelResult& record : taken) {
    auto it = outstanding_.find(record.userData0);
    if (it != outstanding_.end()) outstanding_.erase(it);
    if (results) results->push_back(ToScanResult(record));
  }
  return !taken.empty();
}

bool ChannelController::ReceiveAll(std::vector<ScanResult>* results, DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  while (!outstanding_.empty()) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) break;
    const bool hostGone = !host_.IsRunning();
    const bool got = Receive(results, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 1000)));
    if (hostGone && !got) break;
  }
  if (!outstanding_.empty()) {
    lastError_ = std::to_wstring(outstanding_.size()) + L" requests unanswered: " + DescribeStatus();
  }
  return outstanding_.empty();
}

void ChannelController::SignalRequestEvent() {
  if (requestEvent_.IsValid()) ::SetEvent(requestEvent_.Get());
}

bool ChannelController::RequestStop() {
  if (!view_.IsValid()) return false;
  {
    HeaderLock lock(mutex_.get());
    RawHeader()->stopFlag = 1;
  }
  SignalRequestEvent();
  return true;
}

bool ChannelController::Stop(DWORD milliseconds, DWORD* exitCode) {
  RequestStop();
  return host_.WaitForExit(milliseconds, exitCode);
}

HostStatus ChannelController::Status() {
  HostStatus status;
  if (!view_.IsValid()) return status;
  HeaderLock lock(mutex_.get());
  const ChannelHeader* header = RawHeader();
  status.hostState = header->hostState;
  status.errorCode = header->errorCode;
  status.stopFlag = header->stopFlag;
  status.requestCount = header->requestCount;
  status.resultCount = header->resultCount;
  return status;
}

std::wstring ChannelController::DescribeStatus() {
  const HostStatus status = Status();
  std::wstring text = L"hostState " + std::to_wstring(status.hostState) + L" (" +
                      HostStateText(status.hostState) + L"), errorCode " +
                      std::to_wstring(status.errorCode) + L" (" + ErrorCodeText(status.errorCode) + L")";
  if (!host_.IsStarted()) return text + L", host not started";
  if (host_.IsRunning()) return text + L", host running";
  DWORD code = 0;
  host_.WaitForExit(0, &code);
  return text + L", host ended with exit code " + std::to_wstring(static_cast<int32_t>(code));
}

}  // namespace Controller
}  // namespace Vx
