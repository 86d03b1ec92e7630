// Owners of the two OLE Automation values the engine client passes around: a system string (BSTR,
// on the one owner template) and a VARIANT. Both free what they hold on destruction; neither is
// thread-safe.
//
//   VxUniqueBstr text(::SysAllocString(L"..."));
//   VxVariant value;  V_VT(value.Get()) = VT_I4; ...
#pragma once

#include <windows.h>

#include <oleauto.h>

#include "foundation/scoped_handle.h"

namespace Vx {

struct VxBstrTraits {
  using Type = BSTR;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type text) noexcept { ::SysFreeString(text); }
};
using VxUniqueBstr = VxScopedResource<VxBstrTraits>;

// A VARIANT that is initialised on construction and cleared on destruction.
class VxVariant {
 public:
  VxVariant() noexcept { ::VariantInit(&value_); }
  VxVariant(const VxVariant&) = delete;
  VxVariant& operator=(const VxVariant&) = delete;
  ~VxVariant() { ::VariantClear(&value_); }

  VARIANT* Get() noexcept { return &value_; }
  const VARIANT* Get() const noexcept { return &value_; }
  VARTYPE Type() const noexcept { return V_VT(&value_); }

  // Clears the value first; for out parameters.
  VARIANT* Put() noexcept {
    ::VariantClear(&value_);
    return &value_;
  }

  void SetInt32(LONG value) noexcept {
    ::VariantClear(&value_);
    V_VT(&value_) = VT_I4;
    V_I4(&value_) = value;
  }
  void SetUInt32(ULONG value) noexcept {
    ::VariantClear(&value_);
    V_VT(&value_) = VT_UI4;
    V_UI4(&value_) = value;
  }
  // False (and left empty) when the string could not be allocated.
  bool SetString(const wchar_t* text) noexcept {
    ::VariantClear(&value_);
    BSTR copy = ::SysAllocString(text ? text : L"");
    if (!copy) return false;
    V_VT(&value_) = VT_BSTR;
    V_BSTR(&value_) = copy;
    return true;
  }

 private:
  VARIANT value_;
};

}  // namespace Vx
