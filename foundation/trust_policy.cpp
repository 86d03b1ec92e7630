#include "foundation/trust_policy.h"

#include <cwchar>

namespace Vx {

bool IsTrustedSignerName(const wchar_t* name, const std::vector<std::wstring>& trustedNames) {
  if (!name) return false;
  for (const std::wstring& trusted : trustedNames) {
    if (trusted == name) return true;
  }
  return false;
}

bool AcceptByReferencePolicy(const VxReferenceState& reference, bool fileSigned,
                             const wchar_t* fileSigner,
                             const std::vector<std::wstring>& trustedNames) {
  if (reference.signerUnknown) return false;
  const wchar_t* referenceSigner = reference.signer ? reference.signer : L"";
  const bool referenceTrusted =
      reference.isSigned && IsTrustedSignerName(referenceSigner, trustedNames);
  if (referenceTrusted) {
    return fileSigned && fileSigner && std::wcscmp(fileSigner, referenceSigner) == 0;
  }
  return !fileSigned || IsTrustedSignerName(fileSigner, trustedNames);
}

}  // namespace Vx
