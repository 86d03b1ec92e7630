/*
 * Turns the path given to a check into one full path within a fixed length limit. A relative name
 * is first appended to the reference directory, and the process's current directory is consulted
 * only when the result is still not absolute. On refusal ResolveTrustPath returns false and leaves
 * a usable output buffer as an empty string.
 */
#include "foundation/trust_path.h"

#include <windows.h>

#include <cwchar>

namespace Vx {

bool IsAbsoluteTrustPath(const wchar_t* path) {
  if (!path || !path[0] || !path[1]) return false;
  if (path[0] == L'\\' && path[1] == L'\\') return true;
  return path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

void ReferenceDirectoryOf(const wchar_t* modulePath, wchar_t* directory) {
  directory[0] = L'\0';
  if (!modulePath) return;
  const wchar_t* cut = std::wcsrchr(modulePath, L'\\');
  if (!cut) cut = std::wcsrchr(modulePath, L'/');
  if (!cut) return;
  // The + 1 keeps the separator, so a name can be appended directly: "C:\app\main.dll" has its
  // last '\' at index 6 and gives the 7 characters "C:\app\".
  const size_t length = static_cast<size_t>(cut - modulePath) + 1;
  if (length > kTrustMaxPath) return;
  std::wmemcpy(directory, modulePath, length);
  directory[length] = L'\0';
}

bool ResolveTrustPath(const wchar_t* path, const wchar_t* referenceDirectory, wchar_t* full,
                      size_t capacity) {
  if (!full || capacity == 0) return false;
  full[0] = L'\0';
  if (!path || !path[0]) return false;
  const size_t pathLength = wcsnlen(path, kTrustMaxPath + 1);
  if (pathLength > kTrustMaxPath) return false;

  wchar_t joined[kTrustPathBuffer];
  size_t joinedLength = pathLength;
  if (IsAbsoluteTrustPath(path)) {
    std::wmemcpy(joined, path, pathLength + 1);
  } else {
    const size_t dirLength = referenceDirectory ? wcsnlen(referenceDirectory, kTrustPathBuffer) : 0;
    joinedLength = dirLength + pathLength;
    if (joinedLength > kTrustMaxPath) return false;
    std::wmemcpy(joined, referenceDirectory, dirLength);
    std::wmemcpy(joined + dirLength, path, pathLength + 1);
  }

  if (!IsAbsoluteTrustPath(joined)) {
    // Before a reference exists the name is taken against the current directory; it is made
    // absolute here so that the file verified, the cache key and the file loaded are one file.
    wchar_t absolute[kTrustPathBuffer];
    const DWORD length = ::GetFullPathNameW(joined, kTrustPathBuffer, absolute, nullptr);
    // When the buffer is too small the call returns the size it needs, terminator included, so at
    // least 522 here; this one test therefore also refuses a result that was not written.
    if (length == 0 || length > kTrustMaxPath) return false;
    std::wmemcpy(joined, absolute, length + 1);
    joinedLength = length;
  }
  if (joinedLength + 1 > capacity) return false;
  std::wmemcpy(full, joined, joinedLength + 1);
  return true;
}

}  // namespace Vx
