#include "controller/channel_controller.h"

#include <algorithm>
#include <cstring>

#include "hub/scan_item.h"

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

// A threat name out of a packed record, bounded by its field, not by a terminator. The field sits
// at an unaligned offset, so it is read as bytes; most names are empty, and those cost one look.
void AssignName(const wchar_t (&field)[kChannelThreatNameChars], std::wstring* name) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(field);
  size_t n = 0;
  while (n < kChannelThreatNameChars && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
  if (n == 0) {
    name->clear();
    return;
  }
  wchar_t aligned[kChannelThreatNameChars];
  std::memcpy(aligned, bytes, n * sizeof(wchar_t));
  name->assign(aligned, n);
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
  std::memcpy(request.digest, digest.data(), sizeof(request.digest));
  return request;
}

void FillScanResult(const ChannelResult& record, uint32_t engineFlags, ScanResult* result) {
  result->userData0 = record.userData0;
  result->ndSelected = (engineFlags & ENGINE_ND) != 0;
  result->qmSelected = (engineFlags & ENGINE_QM) != 0;
  result->qhSelected = (engineFlags & ENGINE_QH) != 0;
  result->ndVerdict = record.ndVerdict;
  result->qmVerdict = record.qmVerdict;
  result->qhVerdict = record.qhVerdict;
  AssignName(record.ndThreatName, &result->ndThreatName);
  AssignName(record.qmThreatName, &result->qmThreatName);
  AssignName(record.qhThreatName, &result->qhThreatName);
}

ScanResult ToScanResult(const ChannelResult& record, uint32_t engineFlags) {
  ScanResult result;
  FillScanResult(record, engineFlags, &result);
  return result;
}

std::wstring VerdictText(bool selected, uint32_t verdict) {
  if (!selected) return L"off";
  const char* word = VerdictCodeWord(verdict);
  if (!word) return L"unknown verdict " + std::to_wstring(verdict);
  return std::wstring(word, word + std::strlen(word));  // ASCII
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
  takeBuffer_.resize(total / kChannelResultSize);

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

BindingDiagnosis ChannelController::DiagnoseEngineBinding() const {
  return Vx::Controller::DiagnoseEngineBinding(
      options_.hostPath.empty() ? HostProcess::DefaultHostPath() : options_.hostPath, options_.enginePath);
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
    ++counts_.mutexTakes;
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
  for (const ChannelRequest& request : requests) outstanding_.Add(request.userData0);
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

size_t ChannelController::TakeIntoBuffer() {
  if (!view_.IsValid()) return 0;
  // The buffer holds as many records as the whole view could, so nothing is allocated here while
  // the host waits for the mutex: the take is one copy.
  HeaderLock lock(mutex_.get());
  ++counts_.mutexTakes;
  ChannelHeader* header = RawHeader();
  const uint64_t claimed = header->resultCount;
  const uint64_t offset = header->resultOffset;
  const uint64_t fits = offset < viewSize_ ? (viewSize_ - offset) / kChannelResultSize : 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>({claimed, fits, takeBuffer_.size()}));
  if (count) std::memcpy(takeBuffer_.data(), RawView() + offset, count * kChannelResultSize);
  header->resultCount = 0;
  return count;
}

std::vector<ChannelResult> ChannelController::TakeRawResults() {
  const size_t count = TakeIntoBuffer();
  return std::vector<ChannelResult>(takeBuffer_.begin(), takeBuffer_.begin() + count);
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
  const size_t count = TakeIntoBuffer();
  for (size_t i = 0; i < count; ++i) outstanding_.Remove(takeBuffer_[i].userData0);
  if (results) {
    // Filled in place: no result is built and then moved, three names at a time.
    const size_t base = results->size();
    results->resize(base + count);
    for (size_t i = 0; i < count; ++i) FillScanResult(takeBuffer_[i], options_.engineFlags, &(*results)[base + i]);
  }
  return count != 0;
}

bool ChannelController::ReceiveAll(std::vector<ScanResult>* results, DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  while (!outstanding_.Empty()) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) break;
    // Receive answers false only when its time is up or the host has ended with nothing left.
    if (!Receive(results, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 1000))) && !host_.IsRunning()) {
      break;
    }
  }
  if (!outstanding_.Empty()) {
    lastError_ = std::to_wstring(outstanding_.Size()) + L" requests unanswered: " + DescribeStatus();
  }
  return outstanding_.Empty();
}

void ChannelController::SignalRequestEvent() {
  if (!requestEvent_.IsValid()) return;
  ++counts_.signals;
  ::SetEvent(requestEvent_.Get());
}

bool ChannelController::RequestStop() {
  if (!view_.IsValid()) return false;
  {
    HeaderLock lock(mutex_.get());
    ++counts_.mutexTakes;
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
  ++counts_.mutexTakes;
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
  if (status.errorCode == kChannelErrorEngineBinding) text += L"; " + DiagnoseEngineBinding().text;
  if (!host_.IsStarted()) return text + L", host not started";
  if (host_.IsRunning()) return text + L", host running";
  DWORD code = 0;
  host_.WaitForExit(0, &code);
  return text + L", host ended with exit code " + std::to_wstring(static_cast<int32_t>(code));
}

}  // namespace Controller
}  // namespace Vx
