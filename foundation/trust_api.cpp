#include "foundation/trust_api.h"

#include "foundation/system_library.h"

namespace Vx {
namespace {

// Set by tests before any check runs; read under the checker's lock.
VxTrustApiInterceptor g_interceptor = nullptr;

template <typename Pointer>
void BindEntry(HMODULE module, const char* name, Pointer* entry) {
  *entry = reinterpret_cast<Pointer>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

bool VxTrustEntryPoints::Complete() const noexcept {
  return CalcHashFromFileHandle && AcquireContext && EnumCatalogFromHash && CatalogInfoFromContext &&
         ReleaseCatalogContext && ReleaseContext && ProvDataFromStateData && GetProvSignerFromChain &&
         WinVerifyTrust && CertNameToStrW && DecodeObject;
}

void SetTrustApiInterceptor(VxTrustApiInterceptor interceptor) { g_interceptor = interceptor; }

bool VxTrustApi::Bind() {
  entries = VxTrustEntryPoints();
  trust_.Reset(LoadSystemLibrary(L"wintrust.dll"));
  crypto_.Reset(LoadSystemLibrary(L"crypt32.dll"));
  if (!Loaded()) {
    trust_.Close();
    crypto_.Close();
    return false;
  }
  HMODULE trust = trust_.Get();
  BindEntry(trust, "CryptCATAdminCalcHashFromFileHandle", &entries.CalcHashFromFileHandle);
  BindEntry(trust, "CryptCATAdminAcquireContext", &entries.AcquireContext);
  BindEntry(trust, "CryptCATAdminEnumCatalogFromHash", &entries.EnumCatalogFromHash);
  BindEntry(trust, "CryptCATCatalogInfoFromContext", &entries.CatalogInfoFromContext);
  BindEntry(trust, "CryptCATAdminReleaseCatalogContext", &entries.ReleaseCatalogContext);
  BindEntry(trust, "CryptCATAdminReleaseContext", &entries.ReleaseContext);
  BindEntry(trust, "WTHelperProvDataFromStateData", &entries.ProvDataFromStateData);
  BindEntry(trust, "WTHelperGetProvSignerFromChain", &entries.GetProvSignerFromChain);
  BindEntry(trust, "WinVerifyTrust", &entries.WinVerifyTrust);
  BindEntry(crypto_.Get(), "CertNameToStrW", &entries.CertNameToStrW);
  BindEntry(crypto_.Get(), "CryptDecodeObject", &entries.DecodeObject);
  if (g_interceptor) g_interceptor(&entries);
  return entries.Complete();
}

}  // namespace Vx
