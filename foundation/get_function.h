// Typed binding of a function that a library exports, looked up at run time. The pointer type is
// the function's own declaration (decltype of a function a platform header declares) or the type
// that our own export contract declares; the one cast from the untyped export address lives here.
//
//   auto verify = VX_GET_FUNCTION(wintrust, WinVerifyTrust);                 // declared function
//   auto create = Vx::VxGetFunction<NdCreateObjectFn>(library, "CreateObject");  // our own export
//   if (!create) return false;
//
// Null when the module is null or does not export the name. Stateless: any thread.
#pragma once

#include <windows.h>

#include <type_traits>

namespace Vx {

template <typename Function>
Function VxGetFunction(HMODULE module, const char* name) noexcept {
  static_assert(std::is_pointer<Function>::value &&
                    std::is_function<typename std::remove_pointer<Function>::type>::value,
                "VxGetFunction binds a pointer to a function");
  // A null module would make the platform search the program itself.
  if (!module) return nullptr;
  // Through void*: the export's FARPROC type says nothing about the function, and a direct cast
  // between unrelated function types is what -Wcast-function-type rightly warns about.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace Vx

// The function `name` as its declaration types it, bound by that same name: the type and the
// looked-up name cannot drift apart.
#define VX_GET_FUNCTION(module, name) ::Vx::VxGetFunction<decltype(&::name)>((module), #name)
