/*
 * Cuts a module's path down to a prefix that a file name can be appended to directly.
 */
#include "hub/module_directory.h"

namespace Vx {

std::wstring DirectoryFromModulePath(const wchar_t* path, DWORD length) {
  // The limit also rejects a cut path, for which the call returns 520.
  if (!path || length == 0 || length >= kModulePathLimit) return std::wstring();
  const std::wstring full(path, length);
  std::size_t cut = full.rfind(L'\\');
  if (cut == std::wstring::npos) cut = full.rfind(L'/');
  if (cut == std::wstring::npos) return std::wstring();
  return full.substr(0, cut + 1);
}

std::wstring ModuleDirectoryOf(HMODULE module) {
  wchar_t path[kModulePathCapacity] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, kModulePathCapacity);
  return DirectoryFromModulePath(path, length);
}

std::wstring WithTrailingBackslash(std::wstring directory) {
  // The empty test must come first, because back() on an empty string is undefined.
  if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
  return directory;
}

}  // namespace Vx
