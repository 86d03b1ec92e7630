// The engine hub's five exports: undecorated cdecl names (Tessark.def), one-byte boolean results.
// Each export is an exception barrier; a failure leaves the hub as its result.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "hub/hub_module.h"
#include "foundation/trusted_library.h"
#include "hub/module_directory.h"
#include "hub/query_context.h"
#include "hub/scan_item.h"
#include "foundation/version_text.h"

namespace {

Vx::VxQueryContext* ContextOf(void* handle) { return static_cast<Vx::VxQueryContext*>(handle); }

// Stop runs first so that every worker has exited before the context's memory goes.
void DestroyContext(Vx::VxQueryContext* context) {
  context->Stop();
  delete context;
}

}  // namespace

extern "C" {

bool GetScanVersion(uint32_t* outBuild, wchar_t* text, uint32_t textChars) {
  return Vx::WriteVersion(outBuild, text, textChars);
}

bool InitQuery(void** outHandle, uint32_t engineFlags) {
  if (!outHandle) return false;
  try {
    const std::wstring moduleDirectory = Vx::ModuleDirectoryOf(Vx::HubModule());
    std::unique_ptr<Vx::VxQueryContext> context(new Vx::VxQueryContext());
    // An engine load that mapped another file than the one it checked has run foreign code in this
    // process: the hub refuses to serve, and the host reports the binding as failed.
    if (!context->Initialize(moduleDirectory, engineFlags) || Vx::TrustedLoadSubverted()) {
      DestroyContext(context.release());
      return false;
    }
    *outHandle = context.release();
    return true;
  } catch (...) {
    return false;
  }
}

bool Query(void* handle, Vx::ScanItem* items, uint32_t count) {
  if (!handle || !items || count == 0) return false;
  try {
    // An engine may map a library of its own only when first asked (the 360 component's
    // companion): one found then to be another file than the one checked has run foreign code, and
    // from that batch on no answer of this process counts.
    if (Vx::TrustedLoadSubverted()) return false;
    const bool answered = ContextOf(handle)->FanOut(items, count);
    return answered && !Vx::TrustedLoadSubverted();
  } catch (...) {
    return false;
  }
}

void CancelQuery(void* handle) {
  if (!handle) return;
  try {
    ContextOf(handle)->Cancel();
  } catch (...) {
  }
}

void UninitQuery(void* handle) {
  if (!handle) return;
  try {
    DestroyContext(ContextOf(handle));
  } catch (...) {
  }
}

}  // extern "C"

// The host binds these through the typedefs of scan_item.h; a signature that drifts breaks here.
static_assert(std::is_same<decltype(&InitQuery), Vx::InitQueryFn>::value, "InitQuery signature");
static_assert(std::is_same<decltype(&Query), Vx::QueryFn>::value, "Query signature");
static_assert(std::is_same<decltype(&CancelQuery), Vx::CancelQueryFn>::value, "CancelQuery signature");
static_assert(std::is_same<decltype(&UninitQuery), Vx::UninitQueryFn>::value, "UninitQuery signature");
static_assert(std::is_same<decltype(&GetScanVersion), Vx::GetScanVersionFn>::value,
              "GetScanVersion signature");
