#include "foundation/trusted_library.h"

#include <cwchar>

#include "foundation/trust_checker.h"
#include "foundation/trust_image.h"
#include "foundation/trust_load_path.h"
#include "foundation/trust_path.h"

namespace Vx {
namespace {

volatile LONG g_subverted = 0;

VxUniqueModule Refuse(DWORD error) {
  ::SetLastError(error);
  return VxUniqueModule();
}

}  // namespace

bool TrustedLoadSubverted() { return ::InterlockedCompareExchange(&g_subverted, 0, 0) != 0; }

void MarkTrustedLoadSubverted() { ::InterlockedExchange(&g_subverted, 1); }

VxUniqueModule LoadTrustedLibrary(const wchar_t* path, const wchar_t* expectedSigner) {
  try {
    VxTrustChecker* checker = VxTrustChecker::Instance();
    wchar_t resolved[kTrustPathBuffer];
    if (!checker->ResolvePath(path, resolved, kTrustPathBuffer)) return Refuse(ERROR_BAD_PATHNAME);
    // Without a way to tell which file an image is mapped from, no load can be confirmed.
    if (!ImageIdentityAvailable()) return Refuse(ERROR_NOT_SUPPORTED);
    if (!HasExtension(resolved)) return Refuse(ERROR_BAD_PATHNAME);

    // Held with writes and deletes denied from before the verification until the image has been
    // compared with it, so the file that passed is the file that loads.
    VxUniqueFile hold(::CreateFileW(resolved, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hold.IsValid()) return VxUniqueModule();

    wchar_t loadPath[kTrustPathBuffer];
    if (!LoadPathOfHeldFile(hold.Get(), resolved, loadPath)) return Refuse(ERROR_BAD_PATHNAME);
    VxFolderHold folders;
    if (!folders.Hold(loadPath)) return Refuse(ERROR_BAD_PATHNAME);
    // A folder renamed between naming the file and holding its folders gives another name now, or
    // the name leads to another file.
    wchar_t heldPath[kTrustPathBuffer];
    if (!LoadPathOfHeldFile(hold.Get(), resolved, heldPath) || std::wcscmp(heldPath, loadPath) != 0 ||
        !PathNamesHeldFile(loadPath, hold.Get())) {
      return Refuse(ERROR_BAD_PATHNAME);
    }

    if (!checker->CheckHeldFile(resolved, hold.Get(), expectedSigner)) {
      return Refuse(static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED));
    }

    VxUniqueModule module(::LoadLibraryExW(loadPath, nullptr, kTrustedLoadSearchFlags));
    if (!module.IsValid()) return VxUniqueModule();
    if (ImageIsFile(module.Get(), hold.Get()) != VxImageMatch::kSame) {
      // Another file was mapped and its start-up code has run. Unloading it would run its detach
      // code as well; it stays mapped, unreferenced by anyone, until the process ends.
      MarkTrustedLoadSubverted();
      static_cast<void>(module.Take());
      return Refuse(kErrorImageNotTheCheckedFile);
    }
    return module;
  } catch (...) {
    return Refuse(ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace Vx
