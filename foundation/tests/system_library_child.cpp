// Loads one system library by name through LoadSystemLibrary and tells where it came from:
//   system_library_child.exe NAME   exit 0: from the system directory; 1: from elsewhere; 2: not at all
#include <windows.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "foundation/system_library.h"
#include "testing/test_support/program_folder.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 3;
  Vx::VxUniqueModule module(Vx::LoadSystemLibrary(argv[1]));
  if (!module.IsValid()) return 2;
  const std::wstring loaded = Vx::Testing::ModulePath(module.Get());
  wchar_t system[MAX_PATH];
  const UINT systemLength = ::GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring expected = std::wstring(system, systemLength) + L"\\" + argv[1];
  return ::CompareStringOrdinal(loaded.c_str(), static_cast<int>(loaded.size()), expected.c_str(), -1, TRUE) ==
                 CSTR_EQUAL
             ? 0
             : 1;
}
