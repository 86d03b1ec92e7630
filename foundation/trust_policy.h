// The acceptance policy of the trust checker: whether a file may be loaded, given how the
// reference module (the caller's own module) and the file are signed.
//
//   bool ok = Vx::AcceptByReferencePolicy(reference, fileSigned, fileSigner, trustedNames);
//
// Pure function; any thread. All name comparisons are exact and case-sensitive.
#pragma once

#include <string>
#include <vector>

namespace Vx {

struct VxReferenceState {
  bool isSigned;            // the reference module's code is 2 or 3
  const wchar_t* signer;    // its signer name (may be empty)
  // The reference carries a signature that did not verify (or could not be tied to its image):
  // whose module it is cannot be told, so no row of the policy applies.
  bool signerUnknown = false;
};

// Reference not signed, or signed by another name: an unsigned file is accepted, a signed one
// only under a trusted name. Reference signed under a trusted name: an unsigned file is refused,
// a signed one accepted only under the reference's own signer name. Reference whose signer is
// unknown: every file is refused.
bool AcceptByReferencePolicy(const VxReferenceState& reference, bool fileSigned,
                             const wchar_t* fileSigner,
                             const std::vector<std::wstring>& trustedNames);

// True when `name` equals one of `trustedNames` exactly.
bool IsTrustedSignerName(const wchar_t* name, const std::vector<std::wstring>& trustedNames);

}  // namespace Vx
