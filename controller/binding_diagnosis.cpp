/*
 * Finds which step of binding an engine hub fails, by trying the steps in order and returning at
 * the first failure. DiagnoseEngineBinding looks for the file, judges the hub's signature against
 * the host's, maps the hub and looks up its exports. Verify reads each signature into a Signature,
 * whose IsSigned and SignerUnknown feed both the trust policy and the wording from SignedBy.
 * Fields belonging to steps not reached keep their defaults. The last step is concluded by
 * elimination, since nothing in the hub is called.
 */
#include "controller/binding_diagnosis.h"

#include <windows.h>

#include <vector>

#include "foundation/scoped_handle.h"
#include "foundation/signature_directory.h"
#include "foundation/trust_api.h"
#include "foundation/trust_checker.h"
#include "foundation/trust_policy.h"
#include "foundation/trust_verify.h"
#include "vx_build_settings.h"

namespace Vx {
namespace Controller {

namespace {

constexpr size_t kSignerChars = 512;

struct Signature {
  LONG code = kTrustNotVerified;
  std::wstring signer;
  bool carriesOne = false;  // the file has a security directory
  // An expired signature still counts as signed, so its signer name is kept and compared.
  bool IsSigned() const { return code == kTrustValid || code == kTrustExpired; }
  // As the host judges itself: a signature that does not verify leaves its signer unknown.
  bool SignerUnknown() const {
    // With kTrustNoSignature the security directory decides: present means an unknown signer,
    // absent means plainly unsigned. Any other failing code except kTrustNotVerified means unknown
    // even without a directory.
    return !IsSigned() && (carriesOne || (code != kTrustNoSignature && code != kTrustNotVerified));
  }
};

// As the host's trust check verifies a file: the embedded signature, else the system's catalogs.
Signature Verify(const VxTrustApi& api, const std::wstring& path) {
  OSVERSIONINFOW version{};
  // GetVersionExW fails unless the size is filled in first; a failure leaves newerSystem false.
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const bool newerSystem = ::GetVersionExW(&version) && version.dwMajorVersion >= 6;
#pragma GCC diagnostic pop
  wchar_t signer[kSignerChars] = {};
  Signature signature;
  signature.code = VerifyEmbedded(api.entries, newerSystem, path.c_str(), INVALID_HANDLE_VALUE, signer, kSignerChars - 1);
  // Catalogs are asked only when no embedded signature was found, so a broken embedded one keeps
  // its failing code.
  if (signature.code == kTrustNoSignature) {
    signature.code = VerifyCatalog(api.entries, newerSystem, path.c_str(), INVALID_HANDLE_VALUE, signer, kSignerChars - 1);
  }
  // The buffer starts zeroed and the verifiers are given one character less than it holds, which
  // keeps room for the terminator.
  signature.signer = signer;
  VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  signature.carriesOne = FindSignatureDirectory(file.Get()) != VxSignatureDirectory::kAbsent;
  return signature;
}

std::wstring SignedBy(const Signature& signature) {
  if (signature.SignerUnknown()) return L"whose own signature does not verify (it accepts no hub by itself)";
  return signature.IsSigned() ? L"signed by \"" + signature.signer + L"\"" : L"unsigned";
}

}  // namespace

BindingDiagnosis DiagnoseEngineBinding(const std::wstring& hostPath, const std::wstring& enginePath) {
  BindingDiagnosis d;
  const DWORD attributes = ::GetFileAttributesW(enginePath.c_str());
  if (enginePath.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    d.step = BindingDiagnosis::Step::kHubMissing;
    d.text = L"the engine hub " + enginePath +
             (attributes != INVALID_FILE_ATTRIBUTES && !enginePath.empty() ? L" is a folder, not a library"
                                                                           : L" does not exist");
    return d;
  }

  VxTrustApi api;
  // If Bind fails, this step is skipped and both signer names stay empty.
  if (api.Bind()) {
    const Signature host = Verify(api, hostPath);
    const Signature hub = Verify(api, enginePath);
    // A name left by a signature that did not verify is dropped here.
    d.hostSigner = host.IsSigned() ? host.signer : L"";
    d.hubSigner = hub.IsSigned() ? hub.signer : L"";
    const std::vector<std::wstring> trusted(Settings::kTrustedSignerNames,
                                            Settings::kTrustedSignerNames + Settings::kTrustedSignerNamesCount);
    const VxReferenceState reference{host.IsSigned(), d.hostSigner.c_str(), host.SignerUnknown()};
    if (!AcceptByReferencePolicy(reference, hub.IsSigned(), d.hubSigner.c_str(), trusted)) {
      d.step = BindingDiagnosis::Step::kTrustRefused;
      d.text = L"the trust check refuses the engine hub " + enginePath + L", " + SignedBy(hub) +
               L", for the host " + SignedBy(host);
      return d;
    }
  }

  // Mapped only: no start-up code runs and no import is resolved, but the exports can be looked up.
  VxUniqueModule hub(::LoadLibraryExW(enginePath.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
  // Mapping also fails for a library built for another processor architecture than the
  // controller's own process.
  if (!hub.IsValid()) {
    d.step = BindingDiagnosis::Step::kHubNotLoadable;
    d.text = L"the engine hub " + enginePath + L" is not a library that can be loaded (error " +
             std::to_wstring(::GetLastError()) + L")";
    return d;
  }
  for (const char* name : {"InitQuery", "UninitQuery", "Query", "CancelQuery"}) {
    // The address is only tested for null; calling it would be wrong, because the hub's imports
    // are unresolved. If Query and CancelQuery are both absent, Query is reported.
    if (::GetProcAddress(hub.Get(), name)) continue;
    d.step = BindingDiagnosis::Step::kExportMissing;
    // Widening char by char is enough because the four names are ASCII.
    d.missingExport.assign(name, name + std::char_traits<char>::length(name));
    d.text = L"the engine hub " + enginePath + L" does not export " + d.missingExport;
    return d;
  }
  d.step = BindingDiagnosis::Step::kEngineStartFailed;
  d.text = L"the engine hub " + enginePath + L" passed the trust check and has every export, so its "
           L"InitQuery gave no engine handle (the engines could not start)";
  return d;
}

}  // namespace Controller
}  // namespace Vx
