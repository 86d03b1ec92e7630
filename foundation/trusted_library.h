// Checks a library with the process-wide trust checker and loads exactly the file that passed.
//
//   Vx::VxUniqueModule hub = Vx::LoadTrustedLibrary(path, nullptr);
//   if (!hub.IsValid()) fail();
//
// The library is loaded from the absolute path the checker resolved (never through the DLL search
// order), and the file is held open with writes and deletes denied from before the verification
// until the library is mapped, so it cannot be swapped in between.
#pragma once

#include <windows.h>

#include "foundation/scoped_handle.h"

namespace Vx {

// Null module (check refused, file missing, load failed) on failure; GetLastError tells why.
VxUniqueModule LoadTrustedLibrary(const wchar_t* path, const wchar_t* expectedSigner);

}  // namespace Vx
