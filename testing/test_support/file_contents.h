// Every byte of a file, read through one handle that lets writers go on (a stand-in's journal, a
// log the scan command appends to).
//
//   const std::string journal = Vx::Testing::FileContents(folder + L"stand_in.log");
//
// Header-only, so the stand-in DLLs built on the static runtime can use it too. Any thread.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Testing {

// The whole file; empty when it cannot be opened (a file not yet written reads as empty).
inline std::string FileContents(const std::wstring& path) {
  std::string text;
  VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  if (!file.IsValid()) return text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(file.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

}  // namespace Testing
}  // namespace Vx
