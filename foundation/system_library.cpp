/*
 * Builds a full path under the system directory from a bare file name, loads it, and on request
 * pins the module for the process.
 */
#include "foundation/system_library.h"

#include <cwchar>

#include "foundation/scoped_handle.h"

namespace Vx {

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
  if (!fileName || !fileName[0] || std::wcspbrk(fileName, L"\\/:")) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  wchar_t path[MAX_PATH];
  const UINT dirLength = ::GetSystemDirectoryW(path, MAX_PATH);
  const size_t nameLength = std::wcslen(fileName);
  // The path and its terminator must fit 260 units: a 19-unit directory leaves room for a 239-unit
  // name, as 19 + 1 + 239 = 259.
  if (dirLength == 0 || dirLength + 1 + nameLength >= MAX_PATH) {
    ::SetLastError(ERROR_BUFFER_OVERFLOW);
    return nullptr;
  }
  path[dirLength] = L'\\';
  std::wmemcpy(path + dirLength + 1, fileName, nameLength + 1);
  return ::LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE LoadPinnedSystemLibrary(const wchar_t* fileName) {
  VxUniqueModule library(LoadSystemLibrary(fileName));
  if (!library.IsValid()) return nullptr;
  HMODULE pinned = nullptr;
  // With the from-address flag the name argument is read as an address inside the module, and the
  // module handle is one.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(library.Get()), &pinned)) {
    return nullptr;
  }
  // Our own reference goes with `library`; the pin keeps the module.
  return library.Get();
}

}  // namespace Vx
