// The directory the engine hub looks for its engine files in: the directory of the hub's own
// module, with its trailing separator.
//
//   std::wstring directory = Vx::ModuleDirectoryOf(Vx::HubModule());   // L"C:\\app\\" or L""
//
// A module path of 260 characters or more, or one that cannot be read, gives an empty directory;
// the adapters then name their engine files without a directory. Pure functions, any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace Vx {

// Room the module path is read with, in characters including the terminator.
constexpr DWORD kModulePathCapacity = 520;
// Paths of this many characters or more give no directory.
constexpr std::size_t kModulePathLimit = 260;

// `path` is what the module file name call wrote; `length` is its result (0 on failure, the
// capacity when the path was cut). The directory keeps its separator: everything up to and
// including the last backslash, or, without one, the last forward slash; empty when neither occurs.
std::wstring DirectoryFromModulePath(const wchar_t* path, DWORD length);

std::wstring ModuleDirectoryOf(HMODULE module);

// `directory` ending in a backslash, so that a file name can be appended to it: one is added unless
// the directory is empty (file names then stand alone) or already ends in one.
std::wstring WithTrailingBackslash(std::wstring directory);

}  // namespace Vx
