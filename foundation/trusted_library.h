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
#pragma once

#include <windows.h>

#include "foundation/scoped_handle.h"

namespace Vx {

// How every trusted library is searched for its own dependencies: its folder, then the system's.
constexpr DWORD kTrustedLoadSearchFlags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// The last error of a load whose mapped image was not the checked file (the platform's
// ERROR_INVALID_IMAGE_HASH, which these headers lack).
constexpr DWORD kErrorImageNotTheCheckedFile = 577;

// Null module (check refused, file missing, path refused, load failed, image not the checked file)
// on failure; GetLastError tells why.
VxUniqueModule LoadTrustedLibrary(const wchar_t* path, const wchar_t* expectedSigner);

// True once a trusted load in this module's process found another file's image mapped in place of
// the file it checked. Never cleared.
bool TrustedLoadSubverted();

// Marks this module's process as subverted, for a load made outside LoadTrustedLibrary that found
// another file's image mapped in place of the file it checked.
void MarkTrustedLoadSubverted();

}  // namespace Vx
