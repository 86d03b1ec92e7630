// The entries of one folder as the file system lists them, read through an open handle of the
// folder: each entry's long and short name, attributes, size and identity (index and creation
// time), without opening any entry.
//
//   std::vector<ListedEntry> entries;
//   DWORD error = 0;
//   if (!ListDirectory(L"\\\\?\\C:\\data", &entries, &error)) report(error);
//
// "." and ".." are left out; the order is the file system's. Plain function; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/scan/file_identity.h"

namespace Vx {
namespace Scan {

struct ListedEntry {
  std::wstring name;       // the name as stored (under Wine, the Unix name as it is)
  std::wstring shortName;  // the 8.3 alias when the system made one, else empty
  DWORD attributes = 0;
  uint64_t size = 0;
  FileIdentity identity;
};

// `openPath` is a form that CreateFileW opens (usually "\\?\..."). False with the Win32 error
// when the folder cannot be opened or read; `identity` (optional) gets the folder's own.
bool ListDirectory(const std::wstring& openPath, std::vector<ListedEntry>* entries, DWORD* error,
                   FileIdentity* identity);

}  // namespace Scan
}  // namespace Vx
