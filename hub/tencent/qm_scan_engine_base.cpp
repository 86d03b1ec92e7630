#include "hub/tencent/qm_scan_engine_base.h"

#include <ocidl.h>

#include <utility>

#include "hub/tencent/com_server_cache.h"
#include "hub/tencent/qm_engine_params.h"

namespace Vx {

namespace {

constexpr LONG kEngineInitVersion = 10001;
constexpr LONG kRequestKindScan = 2;

HMODULE ExchangeModule(HMODULE volatile* field, HMODULE value) {
  return static_cast<HMODULE>(
      ::InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(field), value));
}

}  // namespace

VxQmScanEngineBase::~VxQmScanEngineBase() {
  Shutdown();
  sink_.Reset();
  ReleaseServer();
  engine_.Reset();
}

void VxQmScanEngineBase::ReleaseServer() {
  HMODULE module = ExchangeModule(&serverModule_, nullptr);
  if (!module) return;
  VxComServerCache::Release(module);
  VxComServerCache::Sweep();
}

void VxQmScanEngineBase::AbandonServer() {
  HMODULE module = ExchangeModule(&serverModule_, nullptr);
  if (module) VxComServerCache::Abandon(module);
}

HRESULT VxQmScanEngineBase::BindServer(const wchar_t* path) {
  HMODULE bound = serverModule_;
  if (bound) return VxComServerCache::IsLoadedAs(path, bound) ? S_OK : E_FAIL;
  HMODULE loaded = VxComServerCache::Load(path);
  if (!loaded) return E_FAIL;
  HMODULE previous = static_cast<HMODULE>(::InterlockedCompareExchangePointer(
      reinterpret_cast<PVOID volatile*>(&serverModule_), loaded, nullptr));
  if (!previous) return S_OK;
  // Another caller bound first: give back our count and agree only if it bound the same DLL.
  VxComServerCache::Release(loaded);
  return previous == loaded ? S_OK : E_FAIL;
}

HRESULT VxQmScanEngineBase::CreateEngine(const wchar_t* path, IQmScanEngine** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = BindServer(path);
  if (FAILED(hr)) return hr;
  VxComPtr<IClassFactory> factory;
  hr = VxComServerCache::GetClassObject(serverModule_, factory.Put());
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;
  hr = factory->CreateInstance(nullptr, IID_IQmScanEngine, reinterpret_cast<void**>(out));
  if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
  return hr;
}

HRESULT VxQmScanEngineBase::FindConnectionPoint(IQmScanEngine* engine,
                                               VxComPtr<IConnectionPoint>* out) const {
  VxComPtr<IConnectionPointContainer> container;
  HRESULT hr = engine->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
  if (FAILED(hr)) return hr;
  if (!container) return E_NOINTERFACE;
  hr = container->FindConnectionPoint(IID_IQmScanEngineEvent, out->Put());
  if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
  return hr;
}

HRESULT VxQmScanEngineBase::Initialize(IUnknown* sink, const wchar_t* path) {
  if (engine_ || sink_) return E_FAIL;
  if (!sink) return E_POINTER;
  VxComPtr<IQmScanEngine> engine;
  HRESULT hr = CreateEngine(path, engine.Put());
  if (FAILED(hr)) return hr;
  {
    VxQmEngineParams params;
    hr = params.SetInt32(kQmParamInitVersion, kEngineInitVersion);
    if (FAILED(hr)) return hr;
    hr = engine->Initialize(&params);
    if (FAILED(hr)) return hr;
  }
  VxComPtr<IConnectionPoint> point;
  hr = FindConnectionPoint(engine.Get(), &point);
  if (FAILED(hr)) return hr;
  DWORD cookie = 0;
  hr = point->Advise(sink, &cookie);
  if (FAILED(hr)) return hr;
  cookie_ = cookie;
  sink_ = VxComPtr<IUnknown>(sink);
  engine_ = std::move(engine);
  return S_OK;
}

HRESULT VxQmScanEngineBase::Submit(uint32_t sequence, const wchar_t* text, uint32_t options) {
  if (!engine_) return E_POINTER;
  if (!text || !text[0]) return E_INVALIDARG;
  VxQmEngineParams params;
  HRESULT hr = params.SetInt32(kQmParamRequestKind, kRequestKindScan);
  if (SUCCEEDED(hr)) hr = params.SetString(kQmParamRequestText, text);
  if (SUCCEEDED(hr) && options != 0) hr = params.SetUInt32(kQmParamOptions, options);
  if (SUCCEEDED(hr)) hr = params.SetUInt32(kQmParamSequence, sequence);
  if (FAILED(hr)) return hr;
  return engine_->Submit(&params);
}

void VxQmScanEngineBase::Shutdown() {
  if (!engine_) return;
  if (sink_) {
    VxComPtr<IConnectionPoint> point;
    if (SUCCEEDED(FindConnectionPoint(engine_.Get(), &point))) point->Unadvise(cookie_);
    cookie_ = 0;
    sink_.Reset();
  }
  engine_->Uninitialize();
  engine_.Reset();
  ReleaseServer();
}

}  // namespace Vx
