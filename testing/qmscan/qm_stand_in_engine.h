// The stand-in Tencent engine object: IQmScanEngine with its slots 3 to 8, a connection point
// container with one connection point for IQmScanEngineEvent (the same object, one sink at most),
// and a thread of its own that raises the result and finish events of each submitted request as
// the test's script says (qm_stand_in_script.h).
//
// Threading: the engine hub calls the slots from its threads; Submit only queues the request, so an
// event raised while the hub still holds its own lock merely waits. The event thread is started by
// Initialize and stopped and joined by Uninitialize or the object's destruction.
#pragma once

#include <ocidl.h>

#include <deque>
#include <string>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/ref_counted.h"
#include "foundation/thread.h"
#include "hub/tencent/com_object.h"
#include "hub/tencent/com_ptr.h"
#include "hub/tencent/qm_engine_interfaces.h"

namespace Vx {
namespace Testing {
namespace Qm {

class Engine : public Vx::VxComObjectRoot,
               public IQmScanEngine,
               public IConnectionPointContainer,
               public IConnectionPoint {
 public:
  Engine();
  virtual ~Engine();

  void* FindInterface(REFIID iid);

  // IQmScanEngine
  STDMETHODIMP Halt() override;
  STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved5() override { return E_NOTIMPL; }
  STDMETHODIMP Initialize(ICommonParam2* params) override;
  STDMETHODIMP Uninitialize() override;
  STDMETHODIMP Submit(ICommonParam2* params) override;

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** out) override;

 private:
  struct Request {
    ULONG sequence;
    std::wstring text;
  };

  static unsigned EventThreadMain(void* self);
  void RunEvents();
  void RaiseRequest(const Request& request);
  void Raise(DISPID id, VARIANT* args, UINT count);
  void StopEventThread();

  Vx::VxCriticalSection lock_;          // guards everything below
  Vx::VxComPtr<IDispatch> sink_;
  std::deque<Request> queue_;
  long finishedRequests_ = 0;
  bool stopping_ = false;
  Vx::VxEvent wake_;                    // auto-reset; work or stop for the event thread
  Vx::VxRefPtr<Vx::VxThread> thread_;  // created by Initialize
};

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx
