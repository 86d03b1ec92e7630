// Loads one system library by name through LoadSystemLibrary (or, with "pinned", through
// LoadPinnedSystemLibrary) and tells where it came from:
//   system_library_child.exe NAME [pinned]
//   exit 0: from the system directory; 1: from elsewhere; 2: not at all
#include <windows.h>

#include <cwchar>
#include <string>

#include "foundation/scoped_handle.h"
#include "foundation/system_library.h"
#include "testing/test_support/program_folder.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && !(argc == 3 && std::wcscmp(argv[2], L"pinned") == 0)) return 3;
  Vx::VxUniqueModule owned;
  HMODULE module = nullptr;
  if (argc == 3) {
    module = Vx::LoadPinnedSystemLibrary(argv[1]);  // owned by no one
  } else {
    owned.Reset(Vx::LoadSystemLibrary(argv[1]));
    module = owned.Get();
  }
  if (!module) return 2;
  const std::wstring loaded = Vx::Testing::ModulePath(module);
  wchar_t system[MAX_PATH];
  const UINT systemLength = ::GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring expected = std::wstring(system, systemLength) + L"\\" + argv[1];
  return ::CompareStringOrdinal(loaded.c_str(), static_cast<int>(loaded.size()), expected.c_str(), -1, TRUE) ==
                 CSTR_EQUAL
             ? 0
             : 1;
}
