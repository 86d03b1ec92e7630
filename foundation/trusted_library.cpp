#include "foundation/trusted_library.h"

#include "foundation/trust_checker.h"
#include "foundation/trust_path.h"

namespace Vx {

VxUniqueModule LoadTrustedLibrary(const wchar_t* path, const wchar_t* expectedSigner) {
  try {
    VxTrustChecker* checker = VxTrustChecker::Instance();
    wchar_t resolved[kTrustPathBuffer];
    if (!checker->ResolvePath(path, resolved, kTrustPathBuffer)) {
      ::SetLastError(ERROR_BAD_PATHNAME);
      return VxUniqueModule();
    }
    // Held with writes and deletes denied from before the verification until the library is
    // mapped, so the file that passed is the file that loads.
    VxUniqueFile hold(::CreateFileW(resolved, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hold.IsValid()) return VxUniqueModule();
    if (!checker->Check(resolved, expectedSigner)) {
      ::SetLastError(static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED));
      return VxUniqueModule();
    }
    return VxUniqueModule(::LoadLibraryW(resolved));
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return VxUniqueModule();
  }
}

}  // namespace Vx
