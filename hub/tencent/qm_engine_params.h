// The parameter bag the engine hub hands to the Tencent engine for one call: ids mapped to VARIANT
// values, reachable through ICommonParam2.
//
//   Vx::VxQmEngineParams params;           // on the caller's stack, for one engine call
//   params.SetInt32(kQmParamInitVersion, 10001);
//   engine->Initialize(&params);
//
// The engine may read (and even write) the bag from any thread during the call; the bag's map has
// its own lock. It must not keep the bag after the call returns: QueryInterface refuses every
// interface and the reference count means nothing (see VxComObjectStack).
#pragma once

#include <cstdint>

#include "hub/tencent/com_object.h"
#include "hub/tencent/qm_engine_interfaces.h"
#include "hub/tencent/variant_map.h"

namespace Vx {

class VxQmParamBag : public ICommonParam2 {
 public:
  VxQmParamBag() = default;
  VxQmParamBag(const VxQmParamBag&) = delete;
  VxQmParamBag& operator=(const VxQmParamBag&) = delete;
  virtual ~VxQmParamBag();

  // ICommonParam2
  STDMETHODIMP GetParam(ULONG id, VARIANT* value) override;
  STDMETHODIMP SetParam(ULONG id, const VARIANT* value) override;
  // A negative callback result stops the walk and gives S_FALSE; otherwise the last result.
  STDMETHODIMP EnumParams(ICommonParamCallback* callback) override;
  STDMETHODIMP SetParamIfAbsent(ULONG id, const VARIANT* value) override;

  // Conveniences for the client that builds a bag.
  HRESULT SetInt32(ULONG id, LONG value);
  HRESULT SetUInt32(ULONG id, ULONG value);
  HRESULT SetString(ULONG id, const wchar_t* text);

 private:
  VxVariantMap values_;
};

using VxQmEngineParams = VxComObjectStack<VxQmParamBag>;

}  // namespace Vx
