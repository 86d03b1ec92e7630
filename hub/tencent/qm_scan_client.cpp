#include "hub/tencent/qm_scan_client.h"

namespace Vx {

namespace {

// The 32-bit payload of an argument, whatever its type says.
uint32_t Payload32(const VARIANT& value) { return static_cast<uint32_t>(V_UI4(&value)); }

// The text of a string argument; null for any other type, so a stray payload is never read as one.
const wchar_t* TextOrNull(const VARIANT& value) { return V_VT(&value) == VT_BSTR ? V_BSTR(&value) : nullptr; }

}  // namespace

template <typename T>
void VxQmEventDispatcher<T>::DispatchEvent(DISPID id, const DISPPARAMS* params) {
  if (!params) return;
  const UINT count = params->cArgs;
  const VARIANT* args = params->rgvarg;
  if (count > 0 && !args) return;
  T* client = static_cast<T*>(this);
  switch (id) {
    case kQmEvent100:
      if (count < 6 || V_VT(&args[1]) != VT_BSTR) return;
      client->OnEvent100(Payload32(args[0]), V_BSTR(&args[1]), Payload32(args[2]), Payload32(args[4]),
                         V_BOOL(&args[5]) != 0);
      return;
    case kQmEvent200:
      if (count < 1) return;
      client->OnEvent200(Payload32(args[0]));
      return;
    case kQmEventScanResult:
      if (count < 6 || (V_VT(&args[1]) != VT_BSTR && V_VT(&args[1]) != VT_EMPTY)) return;
      client->OnScanResult(Payload32(args[0]), TextOrNull(args[1]), Payload32(args[2]), Payload32(args[3]),
                           TextOrNull(args[4]));
      return;
    case kQmEventScanFinished:
      if (count < 2) return;
      client->OnScanFinished(Payload32(args[0]), Payload32(args[1]));
      return;
    default:
      return;
  }
}

template class VxQmEventDispatcher<VxQmScanClient>;

void VxQmScanClient::EventSink::SetClient(VxQmScanClient* client) {
  Lock();
  client_ = client;
  Unlock();
  if (client) return;
  // Handlers run outside the sink's lock, so a detach waits here for those already under way; no
  // new one starts now that the client is gone.
  for (;;) {
    Lock();
    const bool idle = callsInFlight_ == 0;
    Unlock();
    if (idle) return;
    ::Sleep(1);
  }
}

STDMETHODIMP VxQmScanClient::EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                                 VARIANT* result, EXCEPINFO*, UINT*) {
  // Events carry no result: the out value is left empty, and what the engine passed in it is not
  // ours to read or free.
  if (result) ::VariantInit(result);
  Lock();
  VxQmScanClient* client = client_;
  if (client) ++callsInFlight_;
  Unlock();
  if (!client) return S_OK;
  // Not under the sink's lock: the handlers take the hub's context lock, and the engine may raise
  // an event on the thread that holds that lock (inside a submit) while another event thread
  // waits for it inside a handler.
  try {
    client->DispatchEvent(id, params);
  } catch (...) {
    // The engine's thread is not ours to unwind.
  }
  Lock();
  --callsInFlight_;
  Unlock();
  return S_OK;
}

VxQmScanClient::~VxQmScanClient() { DetachEvents(); }

void VxQmScanClient::DetachEvents() {
  if (!events_) return;
  events_->SetClient(nullptr);
  events_.Reset();
}

HRESULT VxQmScanClient::Initialize(const wchar_t* path) {
  if (events_) return E_FAIL;
  VxComObject<EventSink>* created = nullptr;
  HRESULT hr = VxComObject<EventSink>::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  created->SetClient(this);
  events_ = VxComPtr<EventSink>(created);
  hr = VxQmScanEngineBase::Initialize(static_cast<IDispatch*>(created), path);
  if (FAILED(hr)) DetachEvents();
  return hr;
}

void VxQmScanClient::OnEvent100(uint32_t, const wchar_t*, uint32_t, uint32_t, bool) {}
void VxQmScanClient::OnEvent200(uint32_t) {}
void VxQmScanClient::OnScanResult(uint32_t, const wchar_t*, uint32_t, uint32_t, const wchar_t*) {}
void VxQmScanClient::OnScanFinished(uint32_t, uint32_t) {}

}  // namespace Vx
