// The names of the libraries a library file links: its import table and its delay-load table, read
// from the file as plain data through a handle the caller holds. Nothing of the file is mapped as
// an image or run, and every offset, size and name in it is treated as hostile.
//
//   std::vector<std::wstring> names;
//   if (!Vx::ReadImportedLibraryNames(held.Get(), &names)) refuse();
//
// No state; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Vx {

// At most this many names are read from one file; a file that lists more is refused.
constexpr size_t kMaxImportedLibraries = 256;

// Fills `names` with every library named in the import and delay-load tables of the 32-bit image
// file behind `file`, each once (compared without regard to case), in table order. False when the
// file is not a well-formed 32-bit image, a table or a name lies outside the file, or a name is not
// a plain file name (empty, over 255 characters, not printable ASCII, a folder or drive in it).
bool ReadImportedLibraryNames(HANDLE file, std::vector<std::wstring>* names);

}  // namespace Vx
