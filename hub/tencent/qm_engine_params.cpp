/*
 * Forwards the engine's reads, writes and walks to one variant map; the typed setters wrap a value
 * in a temporary VARIANT and store it through SetParam.
 */
#include "hub/tencent/qm_engine_params.h"

#include "hub/tencent/com_values.h"

namespace Vx {

VxQmParamBag::~VxQmParamBag() { values_.Clear(); }

STDMETHODIMP VxQmParamBag::GetParam(ULONG id, VARIANT* value) { return values_.Get(id, value); }

STDMETHODIMP VxQmParamBag::SetParam(ULONG id, const VARIANT* value) { return values_.Set(id, value); }

STDMETHODIMP VxQmParamBag::SetParamIfAbsent(ULONG id, const VARIANT* value) {
  return values_.SetIfAbsent(id, value);
}

STDMETHODIMP VxQmParamBag::EnumParams(ICommonParamCallback* callback) {
  if (!callback) return E_POINTER;
  return values_.ForEach([callback](uint32_t id, const VARIANT* value) { return callback->OnParam(id, value); });
}

HRESULT VxQmParamBag::SetInt32(ULONG id, LONG value) {
  VxVariant variant;
  variant.SetInt32(value);
  return SetParam(id, variant.Get());
}

// Tags the value VT_UI4, not VT_I4: id 0 is unsigned in a request bag but signed in the
// initialisation bag.
HRESULT VxQmParamBag::SetUInt32(ULONG id, ULONG value) {
  VxVariant variant;
  variant.SetUInt32(value);
  return SetParam(id, variant.Get());
}

HRESULT VxQmParamBag::SetString(ULONG id, const wchar_t* text) {
  VxVariant variant;
  // Null text becomes an empty string, so only a failed allocation returns here, before the bag is
  // touched.
  if (!variant.SetString(text)) return E_OUTOFMEMORY;
  return SetParam(id, variant.Get());
}

}  // namespace Vx
