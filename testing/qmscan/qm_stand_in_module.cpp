// The stand-in QmScan.dll's module surface: DllGetClassObject with a class factory for the engine,
// DllCanUnloadNow, and the probe exports of stand_in_probe.h.
#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "hub/tencent/com_object.h"
#include "hub/tencent/com_ptr.h"
#include "hub/tencent/qm_engine_interfaces.h"
#include "testing/qmscan/qm_stand_in_engine.h"
#include "testing/qmscan/qm_stand_in_log.h"
#include "testing/qmscan/qm_stand_in_probe.h"
#include "testing/qmscan/qm_stand_in_script.h"

namespace Vx {
namespace Testing {
namespace Qm {

namespace {

// The factory counts itself as a live object, so a client that still holds one makes
// DllCanUnloadNow answer S_FALSE.
class Factory : public Vx::VxComObjectRoot, public IClassFactory {
 public:
  Factory() { ObjectCreated(); }
  virtual ~Factory() { ObjectDestroyed(); }

  // IUnknown and IClassFactory give the same pointer, as COM identity requires; any other
  // interface gives null.
  void* FindInterface(REFIID iid) {
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IClassFactory)) {
      return static_cast<IClassFactory*>(this);
    }
    return nullptr;
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The engine cannot be part of an aggregate, so an outer object is refused before anything is
    // created.
    if (outer) return CLASS_E_NOAGGREGATION;
    Vx::VxComObject<Engine>* engine = nullptr;
    const HRESULT hr = Vx::VxComObject<Engine>::CreateInstance(&engine);
    if (FAILED(hr)) return hr;
    Vx::VxComPtr<IQmScanEngine> holder(engine);  // frees the object when the interface is refused
    return holder->QueryInterface(iid, out);
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    // The qualified name is needed: inside this method a plain LockServer would find the member
    // and call itself instead of changing the DLL's counter.
    Vx::Testing::Qm::LockServer(lock != FALSE);
    return S_OK;
  }
};

}  // namespace

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!::IsEqualCLSID(clsid, CLSID_QmScanEngine)) return CLASS_E_CLASSNOTAVAILABLE;
  Vx::VxComObject<Vx::Testing::Qm::Factory>* factory = nullptr;
  const HRESULT hr = Vx::VxComObject<Vx::Testing::Qm::Factory>::CreateInstance(&factory);
  if (FAILED(hr)) return hr;
  // Works as in Factory::CreateInstance: if the requested interface is refused, the new factory
  // goes away with holder.
  Vx::VxComPtr<IClassFactory> holder(factory);
  return holder->QueryInterface(iid, out);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  // The script is read again on each call, so a test can refuse unloading and later allow it
  // without reloading the DLL.
  if (Vx::Testing::Qm::ReadScriptFromEnvironment().refuseUnload) return S_FALSE;
  return Vx::Testing::Qm::LiveObjects() == 0 && Vx::Testing::Qm::ServerLocks() == 0 ? S_OK : S_FALSE;
}

// Returns the full length even when the copy is cut, so a caller can size its buffer with a null
// first call. With a log of 10 characters and chars = 5, it copies 4, adds the terminator and
// returns 10.
uint32_t QmStandInReadLog(wchar_t* buffer, uint32_t chars) {
  const std::wstring log = Vx::Testing::Qm::ReadLog();
  if (buffer && chars > 0) {
    const size_t copied = log.size() < chars - 1 ? log.size() : chars - 1;
    std::wmemcpy(buffer, log.data(), copied);
    buffer[copied] = L'\0';
  }
  return static_cast<uint32_t>(log.size());
}

void QmStandInClearLog() { Vx::Testing::Qm::ClearLog(); }

long QmStandInLiveObjects() { return Vx::Testing::Qm::LiveObjects(); }

}  // extern "C"
