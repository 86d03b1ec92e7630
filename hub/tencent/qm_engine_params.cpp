/*
 * Engine-facing calls go straight to one map of VARIANTs; the typed setters wrap their value in a
 * local variant, pass it through SetParam and clear it on return.
 */
#include "hub/tencent/qm_engine_params.h"

#include "hub/tencent/com_values.h"

CCommParamImplT::~CCommParamImplT() { values_.Clear(); }

STDMETHODIMP CCommParamImplT::GetParam(ULONG id, VARIANT* value) { return values_.Get(id, value); }

STDMETHODIMP CCommParamImplT::SetParam(ULONG id, const VARIANT* value) { return values_.Set(id, value); }

STDMETHODIMP CCommParamImplT::SetParamIfAbsent(ULONG id, const VARIANT* value) {
  return values_.SetIfAbsent(id, value);
}

STDMETHODIMP CCommParamImplT::EnumParams(ICommonParamCallback* callback) {
  // The callback has no AddRef, so the walk only borrows it and the caller must keep it alive
  // until this returns.
  if (!callback) return E_POINTER;
  return values_.ForEach([callback](uint32_t id, const VARIANT* value) { return callback->OnParam(id, value); });
}

HRESULT CCommParamImplT::SetInt32(ULONG id, LONG value) {
  Vx::VxVariant variant;
  variant.SetInt32(value);
  return SetParam(id, variant.Get());
}

HRESULT CCommParamImplT::SetUInt32(ULONG id, ULONG value) {
  Vx::VxVariant variant;
  variant.SetUInt32(value);
  return SetParam(id, variant.Get());
}

HRESULT CCommParamImplT::SetString(ULONG id, const wchar_t* text) {
  Vx::VxVariant variant;
  // Null text becomes an empty string; a failed allocation returns before SetParam, leaving the
  // bag untouched.
  if (!variant.SetString(text)) return E_OUTOFMEMORY;
  return SetParam(id, variant.Get());
}
