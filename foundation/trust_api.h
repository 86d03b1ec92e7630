// The eleven WinTrust and CryptoAPI entry points that the trust checker uses, bound at run time from
// wintrust.dll and crypt32.dll of the system directory.
//
//   Vx::VxTrustApi api;
//   if (!api.Bind()) return kTrustNotVerified;   // a library or an entry point is missing
//   api.entries.WinVerifyTrust(...);
//
// The libraries stay loaded for as long as the VxTrustApi lives (the checker's working state).
// Not thread-safe: the trust checker uses it under its process lock only.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>

#include "foundation/scoped_handle.h"

namespace Vx {

struct VxTrustEntryPoints {
  decltype(&::CryptCATAdminCalcHashFromFileHandle) CalcHashFromFileHandle = nullptr;
  decltype(&::CryptCATAdminAcquireContext) AcquireContext = nullptr;
  decltype(&::CryptCATAdminEnumCatalogFromHash) EnumCatalogFromHash = nullptr;
  decltype(&::CryptCATCatalogInfoFromContext) CatalogInfoFromContext = nullptr;
  decltype(&::CryptCATAdminReleaseCatalogContext) ReleaseCatalogContext = nullptr;
  decltype(&::CryptCATAdminReleaseContext) ReleaseContext = nullptr;
  decltype(&::WTHelperProvDataFromStateData) ProvDataFromStateData = nullptr;
  decltype(&::WTHelperGetProvSignerFromChain) GetProvSignerFromChain = nullptr;
  decltype(&::WinVerifyTrust) WinVerifyTrust = nullptr;
  decltype(&::CertNameToStrW) CertNameToStrW = nullptr;
  // Decodes the signer's subject into its attributes, so that a name is read with its full length
  // from the certificate itself rather than from text made for display.
  decltype(&::CryptDecodeObject) DecodeObject = nullptr;

  // True when every one of the eleven is present.
  bool Complete() const noexcept;
};

// Called with the freshly bound entry points before the checker uses them, so that a test can
// count or replace calls. Null (the default) leaves the system's entry points as they are.
using VxTrustApiInterceptor = void (*)(VxTrustEntryPoints* entries);
void SetTrustApiInterceptor(VxTrustApiInterceptor interceptor);

class VxTrustApi {
 public:
  // True when both libraries are loaded (a previous Bind succeeded in loading them).
  bool Loaded() const noexcept { return trust_.IsValid() && crypto_.IsValid(); }

  // Loads both libraries from the system directory and binds the eleven entry points. When either
  // library fails to load, the other is freed and nothing is bound. True when all are bound.
  bool Bind();

  VxTrustEntryPoints entries;

 private:
  VxUniqueModule trust_;
  VxUniqueModule crypto_;
};

}  // namespace Vx
