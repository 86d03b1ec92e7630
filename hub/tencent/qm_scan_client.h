// The Tencent engine client with its event handlers. The engine raises its events through
// IDispatch::Invoke on the sink VxQmScanClient::EventSink; the dispatcher mixin checks each call
// against the event table and turns it into one of the four virtual handlers, which do nothing
// here and are overridden by the engine adapter.
//
//   class MyAdapter : public Vx::VxQmScanClient { void OnScanResult(...) override; ... };
//   if (FAILED(adapter.Initialize(L"C:\\dir\\QmScan.dll"))) fail();
//
// Threading: the handlers run on whatever thread the engine raises events on, possibly on several
// at once, and do their own locking; the sink holds no lock of its own while one runs. A derived
// class calls DetachEvents() first thing in its destructor, so no handler runs while it is torn
// down.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <cstdint>

#include "hub/tencent/com_object.h"
#include "hub/tencent/com_ptr.h"
#include "hub/tencent/qm_engine_interfaces.h"
#include "hub/tencent/qm_scan_engine_base.h"

namespace Vx {

// IDispatch for an event dispinterface that is only ever called by dispatch id: no type
// information, no names.
template <const IID* EventIid>
class VxDispEventRoot : public IDispatch {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

 protected:
  // IUnknown and the event interface, nothing else.
  void* FindEventInterface(REFIID iid) {
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, *EventIid)) return static_cast<IDispatch*>(this);
    return nullptr;
  }
};

// Turns one event call into a handler call of T. Checks the argument count and the types that the
// handler's text arguments need; any other call does nothing.
template <typename T>
class VxQmEventDispatcher {
 public:
  void DispatchEvent(DISPID id, const DISPPARAMS* params);
};

class VxQmScanClient : public VxQmScanEngineBase, public VxQmEventDispatcher<VxQmScanClient> {
 public:
  class EventSink;

  VxQmScanClient() = default;
  ~VxQmScanClient() override;

  // Creates the sink, points it at this client and initialises the engine at `path`.
  HRESULT Initialize(const wchar_t* path);

  // Event 100: `b` is the event's text argument.
  virtual void OnEvent100(uint32_t a, const wchar_t* b, uint32_t c, uint32_t d, bool e);
  virtual void OnEvent200(uint32_t a);
  // `digestText` and `threatName` are null unless the event carried them as strings.
  virtual void OnScanResult(uint32_t sequence, const wchar_t* digestText, uint32_t flag, uint32_t type,
                            const wchar_t* threatName);
  virtual void OnScanFinished(uint32_t sequence, uint32_t b);

 protected:
  // Cuts the sink off from this client; events still arriving afterwards do nothing. Waits for a
  // handler that is running, so it must not be called from a handler.
  void DetachEvents();

 private:
  VxComPtr<EventSink> events_;  // our own reference, so the sink can be detached
};

// The sink: a counted COM object answering IUnknown and IQmScanEngineEvent.
class VxQmScanClient::EventSink : public VxComObjectRoot, public VxDispEventRoot<&IID_IQmScanEngineEvent> {
 public:
  // Null detaches the sink and returns once no handler call is running any more.
  void SetClient(VxQmScanClient* client);

  // Always S_OK; a call that does not fit the event table does nothing.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override;

  void* FindInterface(REFIID iid) { return FindEventInterface(iid); }

 private:
  VxQmScanClient* client_ = nullptr;  // weak; guarded by the object's lock
  LONG callsInFlight_ = 0;            // handler calls under way; guarded by the object's lock
};

}  // namespace Vx
