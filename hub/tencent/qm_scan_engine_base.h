// The COM client core for the Tencent engine: binds QmScan.dll through the COM server cache,
// creates and initialises the engine object, advises an event sink on its connection point, submits
// requests and shuts it all down again.
//
//   VxQmScanClient (derived) calls Initialize(sink, path) once; then Submit per request; Shutdown.
//
// Threading: Initialize and Shutdown on the thread that owns the client; Submit from the engine
// worker, which the engine's own threads may call back into through the sink. The server-module
// field changes only with atomic operations, so two clients may bind the same path at once. Nothing
// here takes the engine context lock.
#pragma once

#include <ocidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstdint>

#include "hub/tencent/com_ptr.h"
#include "hub/tencent/qm_engine_interfaces.h"

namespace Vx {

class VxQmScanEngineBase {
 public:
  VxQmScanEngineBase() = default;
  VxQmScanEngineBase(const VxQmScanEngineBase&) = delete;
  VxQmScanEngineBase& operator=(const VxQmScanEngineBase&) = delete;
  virtual ~VxQmScanEngineBase();

  // S_OK when the server at `path` is (now) bound to this client; E_FAIL otherwise.
  HRESULT BindServer(const wchar_t* path);
  // A new engine object from the bound server; the first failing step's result otherwise.
  HRESULT CreateEngine(const wchar_t* path, IQmScanEngine** out);
  // Creates, initialises and advises the engine; E_FAIL when an engine or sink is already held.
  HRESULT Initialize(IUnknown* sink, const wchar_t* path);
  // E_POINTER without an engine, E_INVALIDARG for a null or empty text, else the engine's result.
  HRESULT Submit(uint32_t sequence, const wchar_t* text, uint32_t options);
  // Unadvises, uninitialises and releases the engine and the server; nothing without an engine.
  void Shutdown();

  // Drops the bound server without releasing it, and abandons it in the cache (see
  // VxComServerCache::Abandon); only before an engine has been created from it.
  void AbandonServer();

  IQmScanEngine* Engine() const { return engine_.Get(); }
  HMODULE ServerModule() const { return serverModule_; }

 private:
  HRESULT FindConnectionPoint(IQmScanEngine* engine, VxComPtr<IConnectionPoint>* out) const;
  void ReleaseServer();

  VxComPtr<IQmScanEngine> engine_;
  HMODULE volatile serverModule_ = nullptr;  // counted in the COM server cache; atomic access only
  VxComPtr<IUnknown> sink_;
  DWORD cookie_ = 0;
};

}  // namespace Vx
