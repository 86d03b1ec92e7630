// Ties a module mapped in this process to a file held open: is the image at `module` mapped from
// the very file behind `file`? Paths are not compared, since a path can be made to name another
// file at any time; the answer comes from the platform's own record of what each view maps.
//
//   Vx::VxUniqueFile held(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, ...));
//   if (Vx::ImageIsFile(module, held.Get()) != Vx::VxImageMatch::kSame) refuse();
//
// No state; any thread.
#pragma once

#include <windows.h>

namespace Vx {

enum class VxImageMatch {
  kSame,       // the image is mapped from this file
  kDifferent,  // the image is mapped from another file
  kUnknown,    // no answer (no such function on this system, the file cannot be mapped, ...)
};

VxImageMatch ImageIsFile(HMODULE module, HANDLE file);

// True when this system can answer ImageIsFile at all.
bool ImageIdentityAvailable();

}  // namespace Vx
