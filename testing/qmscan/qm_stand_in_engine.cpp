/*
 * Plays a scan engine that accepts requests and answers them later through events on its own
 * thread. Initialize starts the thread, Submit checks and queues a request, and RunEvents takes
 * requests off the queue and turns each into scripted events for the one advised sink. `lock_`
 * guards the queue, the sink, the thread pointer and the stop flag, and is never held while the
 * sink is called. Calls are logged as they arrive, even those the script makes fail.
 */
#include "testing/qmscan/qm_stand_in_engine.h"

#include <olectl.h>

#include <algorithm>
#include <vector>

#include "hub/tencent/com_values.h"
#include "testing/qmscan/qm_stand_in_log.h"
#include "testing/qmscan/qm_stand_in_script.h"

namespace Vx {
namespace Testing {
namespace Qm {

namespace {

// One fixed value is enough because only one sink can be connected at a time.
constexpr DWORD kCookie = 1;

// Collects the ids of a bag through its enumerate slot.
class IdCollector : public ICommonParamCallback {
 public:
  STDMETHODIMP OnParam(ULONG id, const VARIANT*) override {
    ids.push_back(id);
    return S_OK;
  }
  std::vector<ULONG> ids;
};

std::wstring Number(long long value) { return std::to_wstring(value); }

}  // namespace

Engine::Engine() {
  wake_.Create(nullptr, false, false);
  ObjectCreated();
}

Engine::~Engine() {
  // The thread runs on this object, so it must have ended before the members go away.
  StopEventThread();
  ObjectDestroyed();
}

// Returns a pointer without adding a reference. Each cast picks its own base, since the bases of
// one object may lie at different addresses.
void* Engine::FindInterface(REFIID iid) {
  if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IQmScanEngine)) {
    return static_cast<IQmScanEngine*>(this);
  }
  if (::IsEqualIID(iid, IID_IConnectionPointContainer)) return static_cast<IConnectionPointContainer*>(this);
  if (::IsEqualIID(iid, IID_IConnectionPoint)) return static_cast<IConnectionPoint*>(this);
  return nullptr;
}

STDMETHODIMP Engine::Halt() {
  {
    Vx::VxAutoLock guard(&lock_);
    // Drops waiting requests only; one that the event thread has already taken still raises its
    // events.
    queue_.clear();
  }
  AppendLog(L"halt");
  return S_OK;
}

STDMETHODIMP Engine::Initialize(ICommonParam2* params) {
  if (!params) return E_POINTER;
  Vx::VxVariant version;
  const HRESULT got = params->GetParam(0, version.Get());
  AppendLog(L"init version=" + (SUCCEEDED(got) && version.Type() == VT_I4 ? Number(V_I4(version.Get())) : L"?"));
  if (ReadScriptFromEnvironment().initFails) return E_FAIL;
  Vx::VxAutoLock guard(&lock_);
  // A second call keeps the running thread.
  if (thread_) return S_OK;
  // Must be cleared before the start: after an Uninitialize it is still true, and the new thread
  // would leave at its first wake.
  stopping_ = false;
  thread_ = Vx::VxRefPtr<Vx::VxThread>(new Vx::VxThread(&Engine::EventThreadMain, this));
  if (!thread_->Start()) {
    // Submit takes a null `thread_` to mean not initialised, so a thread that failed to start must
    // not stay here.
    thread_.Reset();
    return E_FAIL;
  }
  return S_OK;
}

STDMETHODIMP Engine::Uninitialize() {
  StopEventThread();
  AppendLog(L"uninit");
  return S_OK;
}

void Engine::StopEventThread() {
  Vx::VxRefPtr<Vx::VxThread> thread;
  {
    Vx::VxAutoLock guard(&lock_);
    stopping_ = true;
    thread = thread_;
    // Taking the pointer out under the lock means only one caller joins, and a repeated stop finds
    // nothing to do.
    thread_.Reset();
  }
  // Set after the flag, so that the woken thread sees it. The join runs without the lock because
  // RunEvents needs the lock to read the flag.
  wake_.Set();
  if (thread) thread->Join();
}

STDMETHODIMP Engine::Submit(ICommonParam2* params) {
  if (!params) return E_POINTER;
  IdCollector collector;
  params->EnumParams(&collector);
  // Sorted so that the log line does not depend on the order in which the bag lists its
  // parameters.
  std::sort(collector.ids.begin(), collector.ids.end());
  std::wstring ids;
  for (ULONG id : collector.ids) ids += (ids.empty() ? L"" : L",") + Number(id);

  Vx::VxVariant sequence, kind, options, text;
  params->GetParam(0, sequence.Get());
  params->GetParam(1, kind.Get());
  const bool hasOptions = SUCCEEDED(params->GetParam(2, options.Get()));
  params->GetParam(201, text.Get());
  // A null BSTR counts as no text and is refused below; a non-null empty one passes.
  const bool textOk = text.Type() == VT_BSTR && V_BSTR(text.Get());
  const std::wstring requestText = textOk ? V_BSTR(text.Get()) : L"";
  AppendLog(L"request seq=" + (sequence.Type() == VT_UI4 ? Number(V_UI4(sequence.Get())) : L"?") +
            L" kind=" + (kind.Type() == VT_I4 ? Number(V_I4(kind.Get())) : L"?") + L" options=" +
            (hasOptions && options.Type() == VT_UI4 ? Number(V_UI4(options.Get())) : L"-") + L" ids=" + ids +
            L" text=" + requestText);
  if (ReadScriptFromEnvironment().submitFails) return E_FAIL;
  if (sequence.Type() != VT_UI4 || !textOk) return E_INVALIDARG;
  {
    Vx::VxAutoLock guard(&lock_);
    if (!thread_) return E_UNEXPECTED;
    queue_.push_back(Request{V_UI4(sequence.Get()), requestText});
  }
  wake_.Set();
  return S_OK;
}

unsigned Engine::EventThreadMain(void* self) {
  static_cast<Engine*>(self)->RunEvents();
  return 0;
}

void Engine::RunEvents() {
  for (;;) {
    wake_.Wait();
    // Empties the queue on every wake, because several Submit calls may merge into a single
    // signal.
    for (;;) {
      Request request;
      {
        Vx::VxAutoLock guard(&lock_);
        if (stopping_) return;
        if (queue_.empty()) break;
        request = queue_.front();
        queue_.pop_front();
      }
      // Runs without the lock, so Submit and Halt can go on while events are raised.
      RaiseRequest(request);
    }
  }
}

void Engine::RaiseRequest(const Request& request) {
  const Script script = ReadScriptFromEnvironment();
  // Lets a script report a wrong sequence: with a shift of 1, request 7 is answered as 8. The
  // closing log line still shows 7.
  const ULONG sequence = request.sequence + static_cast<ULONG>(script.sequenceShift);
  VARIANT args[6];
  // Frees the strings held in the arguments and sets all six back to empty, so that no value leaks
  // into the next event.
  auto reset = [&args]() {
    for (auto& arg : args) ::VariantClear(&arg);
  };
  for (auto& arg : args) ::VariantInit(&arg);

  if (script.chatter) {
    Vx::VxUniqueBstr text(::SysAllocString(L"chatter"));
    V_VT(&args[0]) = VT_UI4, V_UI4(&args[0]) = sequence;
    V_VT(&args[1]) = VT_BSTR, V_BSTR(&args[1]) = text.Get();
    V_VT(&args[5]) = VT_BOOL, V_BOOL(&args[5]) = VARIANT_TRUE;
    Raise(kQmEvent100, args, 6);
    Raise(kQmEvent200, args, 1);
    V_VT(&args[1]) = VT_EMPTY;  // the string stays owned by `text`
    reset();
  }

  std::vector<std::wstring> answered;
  size_t start = 0;
  // "aa|bb" gives "aa" from 0 to 2, then "bb" from 3 to 5. The test includes equality, so an empty
  // text or a trailing bar still yields one empty digest.
  while (start <= request.text.size()) {
    size_t end = request.text.find(L'|', start);
    if (end == std::wstring::npos) end = request.text.size();
    const std::wstring digest = request.text.substr(start, end - start);
    start = end + 1;
    if (script.malformed) {
      // A digest and a name given as integers (stray pointers), an empty digest with a payload, too
      // few arguments, an unknown id: none of these may change anything in the hub.
      V_VT(&args[0]) = VT_UI4, V_UI4(&args[0]) = sequence;
      V_VT(&args[1]) = VT_I4, V_I4(&args[1]) = 0x10;
      V_VT(&args[3]) = VT_I4, V_I4(&args[3]) = 0;
      V_VT(&args[4]) = VT_I4, V_I4(&args[4]) = 0x20;
      Raise(kQmEventScanResult, args, 6);
      // Only the type is changed to empty; the integer is put in place as leftover payload.
      V_VT(&args[1]) = VT_EMPTY, V_I4(&args[1]) = 0x10;
      Raise(kQmEventScanResult, args, 6);
      V_VT(&args[1]) = VT_I4;
      Raise(kQmEventScanResult, args, 5);
      Raise(150, args, 6);
      Raise(kQmEventScanFinished, args, 1);
      Raise(kQmEvent100, args, 6);
      reset();
    }
    // Null means the script has no answer, and the digest gets no result event.
    const Answer* answer = script.AnswerFor(digest);
    if (answer && script.dedupe) {
      // With dedupe on, a digest repeated within one request gets a result only the first time.
      if (std::find(answered.begin(), answered.end(), digest) != answered.end()) answer = nullptr;
      answered.push_back(digest);
    }
    if (answer) {
      V_VT(&args[0]) = VT_UI4, V_UI4(&args[0]) = sequence;
      V_VT(&args[1]) = VT_BSTR, V_BSTR(&args[1]) = ::SysAllocString(digest.c_str());
      V_VT(&args[2]) = VT_I4, V_I4(&args[2]) = answer->flag;
      V_VT(&args[3]) = VT_I4, V_I4(&args[3]) = answer->type;
      // Without a name the argument stays VT_EMPTY, which differs from an empty string.
      if (answer->hasName) V_VT(&args[4]) = VT_BSTR, V_BSTR(&args[4]) = ::SysAllocString(answer->name.c_str());
      V_VT(&args[5]) = VT_I4, V_I4(&args[5]) = 0;
      Raise(kQmEventScanResult, args, 6);
      reset();
    }
    if (end == request.text.size()) break;
  }

  bool finish = false;
  {
    Vx::VxAutoLock guard(&lock_);
    // A negative count means no limit. With 2, the first two requests get a finished event and
    // later ones none; the tally runs over the engine's whole life.
    finish = script.finishCount < 0 || finishedRequests_ < script.finishCount;
    if (finish) ++finishedRequests_;
  }
  if (finish) {
    V_VT(&args[0]) = VT_UI4, V_UI4(&args[0]) = sequence;
    V_VT(&args[1]) = VT_I4, V_I4(&args[1]) = 0;
    Raise(kQmEventScanFinished, args, 2);
    reset();
  }
  // Logged after the last event of the request, whether or not a sink was connected.
  AppendLog(L"sent seq=" + Number(request.sequence));
}

void Engine::Raise(DISPID id, VARIANT* args, UINT count) {
  Vx::VxComPtr<IDispatch> sink;
  {
    Vx::VxAutoLock guard(&lock_);
    if (!sink_) return;
    // Takes its own reference under the lock and calls after giving it up. The sink thus stays
    // alive if Unadvise runs meanwhile, and may call back into the engine without a deadlock.
    sink = Vx::VxComPtr<IDispatch>(sink_.Get());
  }
  DISPPARAMS params{args, nullptr, count, 0};
  Vx::VxVariant result;
  sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.Get(), nullptr, nullptr);
}

STDMETHODIMP Engine::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP Engine::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the event interface has a connection point, and the engine itself serves as that point.
  if (!::IsEqualIID(iid, IID_IQmScanEngineEvent)) return CONNECT_E_NOCONNECTION;
  *out = static_cast<IConnectionPoint*>(this);
  (*out)->AddRef();
  return S_OK;
}

STDMETHODIMP Engine::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = IID_IQmScanEngineEvent;
  return S_OK;
}

STDMETHODIMP Engine::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = static_cast<IConnectionPointContainer*>(this);
  (*out)->AddRef();
  return S_OK;
}

STDMETHODIMP Engine::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  Vx::VxComPtr<IDispatch> events;
  // The sink must answer to the event interface's own identifier; supporting plain IDispatch is
  // not enough.
  if (FAILED(sink->QueryInterface(IID_IQmScanEngineEvent, events.PutVoid())) || !events) {
    return CONNECT_E_CANNOTCONNECT;
  }
  {
    Vx::VxAutoLock guard(&lock_);
    // A second sink is refused until Unadvise has removed the first.
    if (sink_) return CONNECT_E_ADVISELIMIT;
    sink_ = std::move(events);
  }
  *cookie = kCookie;
  AppendLog(L"advise");
  return S_OK;
}

STDMETHODIMP Engine::Unadvise(DWORD cookie) {
  Vx::VxComPtr<IDispatch> released;
  {
    Vx::VxAutoLock guard(&lock_);
    if (cookie != kCookie || !sink_) return CONNECT_E_NOCONNECTION;
    // `released` outlives the locked block, so the sink's Release, which may run foreign code,
    // happens without the lock.
    released = std::move(sink_);
  }
  AppendLog(L"unadvise");
  return S_OK;
}

STDMETHODIMP Engine::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx
