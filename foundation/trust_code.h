// The result codes of a code-signing trust check, shared by the trust checker and the signature
// checks it runs.
//
//   LONG code = Vx::VerifyEmbedded(api, newerSystem, path, file, signer, 511);
//   if (code == Vx::kTrustValid || code == Vx::kTrustExpired) accept();
#pragma once

#include <windows.h>

namespace Vx {

// Trust result codes; 2 and 3 count as signed.
enum TrustCode : LONG {
  kTrustNotVerified = 0,   // the trust functions are not available
  kTrustNoSignature = 1,   // also: not openable, larger than 32 MiB, no catalog entry
  kTrustValid = 2,
  kTrustExpired = 3,
  kTrustRevoked = 4,
  kTrustDistrusted = 5,
  kTrustOtherFailure = 6,
};

}  // namespace Vx
