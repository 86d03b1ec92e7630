/*
 * Binds the WinTrust and CryptoAPI functions at run time and reports whether the set is whole.
 * Bind loads both libraries, fills the table, lets an installed interceptor alter it, and only
 * then asks Complete for the result. The checker calls Bind while Loaded is false and tests
 * Complete before it verifies a file.
 */
#include "foundation/trust_api.h"

#include "foundation/get_function.h"
#include "foundation/system_library.h"

namespace Vx {
namespace {

// Set by tests before any check runs; read under the checker's lock.
VxTrustApiInterceptor g_interceptor = nullptr;

}  // namespace

bool VxTrustEntryPoints::Complete() const noexcept {
  return CalcHashFromFileHandle && AcquireContext && EnumCatalogFromHash && CatalogInfoFromContext &&
         ReleaseCatalogContext && ReleaseContext && ProvDataFromStateData && GetProvSignerFromChain &&
         WinVerifyTrust && CertNameToStrW && DecodeObject;
}

void SetTrustApiInterceptor(VxTrustApiInterceptor interceptor) { g_interceptor = interceptor; }

bool VxTrustApi::Bind() {
  // Cleared before the old modules are let go, so no pointer into a freed library survives a
  // failed Bind.
  entries = VxTrustEntryPoints();
  trust_.Reset(LoadSystemLibrary(L"wintrust.dll"));
  crypto_.Reset(LoadSystemLibrary(L"crypt32.dll"));
  // Closing both keeps Loaded false, so the checker's next verification tries Bind again. After a
  // missing entry point the libraries stay loaded instead, and Complete keeps failing.
  if (!Loaded()) {
    trust_.Close();
    crypto_.Close();
    return false;
  }
  HMODULE trust = trust_.Get();
  entries.CalcHashFromFileHandle = VX_GET_FUNCTION(trust, CryptCATAdminCalcHashFromFileHandle);
  entries.AcquireContext = VX_GET_FUNCTION(trust, CryptCATAdminAcquireContext);
  entries.EnumCatalogFromHash = VX_GET_FUNCTION(trust, CryptCATAdminEnumCatalogFromHash);
  entries.CatalogInfoFromContext = VX_GET_FUNCTION(trust, CryptCATCatalogInfoFromContext);
  entries.ReleaseCatalogContext = VX_GET_FUNCTION(trust, CryptCATAdminReleaseCatalogContext);
  entries.ReleaseContext = VX_GET_FUNCTION(trust, CryptCATAdminReleaseContext);
  entries.ProvDataFromStateData = VX_GET_FUNCTION(trust, WTHelperProvDataFromStateData);
  entries.GetProvSignerFromChain = VX_GET_FUNCTION(trust, WTHelperGetProvSignerFromChain);
  entries.WinVerifyTrust = VX_GET_FUNCTION(trust, WinVerifyTrust);
  entries.CertNameToStrW = VX_GET_FUNCTION(crypto_.Get(), CertNameToStrW);
  entries.DecodeObject = VX_GET_FUNCTION(crypto_.Get(), CryptDecodeObject);
  // Runs before Complete, so an entry the interceptor sets to null makes Bind return false.
  if (g_interceptor) g_interceptor(&entries);
  return entries.Complete();
}

}  // namespace Vx
