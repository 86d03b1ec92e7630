// Checks a library with the process-wide trust checker and loads exactly the file that passed.
//
//   Vx::VxUniqueModule hub = Vx::LoadTrustedLibrary(path, nullptr);
//   if (!hub.IsValid()) fail();
//
// The file is opened once and held with writes and deletes denied until the library is mapped; the
// signature is verified through that handle; the library is loaded by the held file's own path
// (folder links resolved, every folder held against renames, no name without an extension, engine
// companions found only in the library's folder and the system folder); and once mapped, the image
// is compared with the held file. A mapped image that is not the held file means the path was
// turned to another file during the load: that library's start-up code has run in this process,
// so the load fails, the library is left mapped (its detach code must not run either) and the
// process is marked as subverted for its owner to stop serving.
//
// What a trusted library links, before it is loaded. Its import and delay-load tables are read
// from the held file as plain data (nothing is mapped as an image or run) and every library named
// there is settled first:
//   - a system library (a file of that name in the system folder, or a name the loader resolves
//     through its API sets) is loaded from the system folder by its full path, so the loader finds
//     it already loaded by name and never takes a copy planted beside the library;
//   - any other library must lie beside the library and passes the same trusted load, recursively:
//     held, verified through its handle under the same expected signer (or the same reference
//     policy when none is given), loaded by its own path and compared with its held file. One that
//     is missing or refused refuses the library, before any of the library's code has run;
//   - the module each of those names stands for in the process (the loader binds a name to the
//     module already loaded under it) must be the one settled for it: another library of that name
//     loaded from elsewhere refuses the load before it runs, and one found bound once the library
//     is mapped is treated as an image that is not the checked file.
// The libraries settled this way stay loaded for the life of the process: a delay-loaded one is
// looked for by name when first called, and it must then find the checked one loaded.
// The limit on nesting (a companion's companion's ...) is kMaxTrustedImportDepth.
#pragma once

#include <windows.h>

#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"
#include "foundation/trust_load_path.h"
#include "foundation/trust_path.h"

namespace Vx {

// How every trusted library is searched for its own dependencies: its folder, then the system's.
constexpr DWORD kTrustedLoadSearchFlags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The last error of a load whose mapped image was not the checked file (the platform's
// ERROR_INVALID_IMAGE_HASH, which these headers lack).
constexpr DWORD kErrorImageNotTheCheckedFile = 577;

constexpr int kMaxTrustedImportDepth = 4;

// Null module (check refused, file missing, path refused, an import refused, load failed, image not
// the checked file) on failure; GetLastError tells why.
VxUniqueModule LoadTrustedLibrary(const wchar_t* path, const wchar_t* expectedSigner);

// What a held library's file is to the module mapped under its name.
enum class VxLoadedAs {
  kNotLoaded,  // no module is mapped under that name
  kSame,       // the module is mapped from the held file
  kDifferent,  // another file is mapped under that name (or no answer could be had)
};

// A library file held open with writes and deletes denied, named by its own path, every folder of
// that name held, and verified through the handle. For loads made by someone else (a vendor's
// component loading its own companion), the holder keeps it for as long as that load may happen and
// then compares the module mapped under its name. One thread.
class VxHeldLibrary : private VxNonCopyable {
 public:
  // False, with the last error set, when the file is missing, its path refused or the check fails.
  bool Hold(const wchar_t* path, const wchar_t* expectedSigner);
  bool IsHeld() const { return file_.IsValid(); }
  void Release();

  // Loads the held file by its own path with kTrustedLoadSearchFlags and compares the image; a
  // mismatch marks the process subverted (see LoadTrustedLibrary).
  VxUniqueModule Load();

  // The module mapped under the held file's own path or under `namedPath` (the name another loader
  // uses; may be null), compared with the held file.
  VxLoadedAs CompareLoadedModule(const wchar_t* namedPath) const;

  const wchar_t* LoadPath() const { return loadPath_; }
  HANDLE File() const { return file_.Get(); }

 private:
  bool HoldAndCheck(const wchar_t* path, const wchar_t* expectedSigner);

  VxUniqueFile file_;
  VxFolderHold folders_;
  wchar_t loadPath_[kTrustPathBuffer] = {};
};

// True once a trusted load in this module's process found another file's image mapped in place of
// the file it checked. Never cleared.
bool TrustedLoadSubverted();

// Marks this module's process as subverted, for a load made outside LoadTrustedLibrary that found
// another file's image mapped in place of the file it checked.
void MarkTrustedLoadSubverted();

// Test seam: runs after the held file has been named and before its folders are held (null: none).
using VxTrustedLoadNamedHook = void (*)(const wchar_t* loadPath);
void SetTrustedLoadNamedHookForTesting(VxTrustedLoadNamedHook hook);

}  // namespace Vx
