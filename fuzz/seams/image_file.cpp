// The platform's side of reading a library file as data: its size, a "mapping" that is the file
// record itself and a view that is its bytes. Closing frees nothing: the target owns the bytes.
#include "seams/image_file.h"

#include <cwctype>

namespace {

Vx::Fuzz::ImageFile* FileOf(HANDLE handle) { return static_cast<Vx::Fuzz::ImageFile*>(handle); }

}  // namespace

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  if (!file || file == INVALID_HANDLE_VALUE || !size) return FALSE;
  size->QuadPart = static_cast<LONGLONG>(FileOf(file)->size);
  return TRUE;
}

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD, DWORD, LPCWSTR) {
  // The platform refuses to map an empty file.
  if (!file || protect != PAGE_READONLY || FileOf(file)->size == 0) return nullptr;
  return file;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD, DWORD, SIZE_T) {
  if (!mapping || access != FILE_MAP_READ) return nullptr;
  return const_cast<uint8_t*>(FileOf(mapping)->data);
}

BOOL UnmapViewOfFile(LPCVOID) { return TRUE; }
BOOL CloseHandle(HANDLE) { return TRUE; }
BOOL FreeLibrary(HMODULE) { return TRUE; }

// Ordinal comparison; with ignoreCase, ASCII letters are folded to upper case (the names compared
// here are printable ASCII, where this agrees with the platform's table).
int CompareStringOrdinal(LPCWSTR first, int firstCount, LPCWSTR second, int secondCount, BOOL ignoreCase) {
  auto length = [](LPCWSTR s, int count) {
    if (count >= 0) return static_cast<size_t>(count);
    size_t n = 0;
    while (s[n]) ++n;
    return n;
  };
  const size_t a = length(first, firstCount), b = length(second, secondCount);
  for (size_t i = 0; i < a && i < b; ++i) {
    wchar_t x = first[i], y = second[i];
    if (ignoreCase) {
      if (x < 0x80) x = static_cast<wchar_t>(std::towupper(x));
      if (y < 0x80) y = static_cast<wchar_t>(std::towupper(y));
    }
    if (x != y) return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  return a == b ? CSTR_EQUAL : (a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN);
}
