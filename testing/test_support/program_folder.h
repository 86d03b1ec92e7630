// The folder a test program or a test peer runs from: the build's bin folder, where every
// deliverable, stand-in and fixture lands beside the test programs; and the file a loaded module
// was mapped from.
//
//   const std::wstring host = Vx::Testing::ProgramFolder() + L"Corvane.exe";
//   const std::wstring own = Vx::Testing::ModuleFolder(g_module);   // a stand-in DLL's own folder
//   EXPECT_EQ(Vx::Testing::ModulePath(module), expectedPath);
//
// Header-only, so the stand-in DLLs built on the static runtime can use it too. Any thread.
#pragma once

#include <windows.h>

#include <string>

namespace Vx {
namespace Testing {

// The full name of the file `module` (null: the running program) was loaded from; empty when the
// name cannot be had whole.
inline std::wstring ModulePath(HMODULE module) {
  wchar_t path[1024];
  const DWORD length = ::GetModuleFileNameW(module, path, 1024);
  return std::wstring(path, length < 1024 ? length : 0);
}

// The folder of that file, with its trailing backslash; empty when the name cannot be had whole.
inline std::wstring ModuleFolder(HMODULE module) {
  const std::wstring full = ModulePath(module);
  const size_t cut = full.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : full.substr(0, cut + 1);
}

// The folder of the running program, with its trailing backslash.
inline std::wstring ProgramFolder() { return ModuleFolder(nullptr); }

}  // namespace Testing
}  // namespace Vx
