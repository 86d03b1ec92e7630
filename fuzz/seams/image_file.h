// The fuzz build's stand-in for a file handle: the bytes of one file, a heap block of exactly the
// file's size, so that a read past the file is an AddressSanitizer finding.
//
//   Vx::Fuzz::ImageFile file{data, size};
//   Vx::ReadImportedLibraryNames(Vx::Fuzz::AsHandle(&file), &names);
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Vx::Fuzz {

struct ImageFile {
  const uint8_t* data;
  size_t size;
};

inline HANDLE AsHandle(ImageFile* file) { return file; }

}  // namespace Vx::Fuzz
