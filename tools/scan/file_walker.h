// Turns the paths that a person gives (files and folders) into the ordered list of files to scan.
// Folders are walked depth first, each folder's entries in name order. Every entry that is not a
// folder is listed, each with the form of its path that opens exactly it ("\\?\..." for names the
// Win32 rules accept; the 8.3 alias or Wine's "\\?\unix\..." form for Unix names they reject) and
// the identity its folder listed for it, so the reader can prove it opened that file.
//
//   std::vector<Vx::Scan::WalkEntry> files = Vx::Scan::CollectFiles({L"C:\\data", L"x.bin"});
//
// A file reached twice (the same path given twice, a folder inside another given folder, a second
// link or hard link to it) is listed once, by its identity; names that differ only in case are
// different files and both listed. Folder links (reparse points) are not followed, and a folder
// reached a second time is not walked again, so a loop of links cannot make the walk endless.
// Paths that cannot be walked come back as entries with a non-zero `error`, in their place in the
// order. Not thread-safe per call's data; calls on different threads are independent.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/scan/file_identity.h"

namespace Vx {
namespace Scan {

struct WalkEntry {
  std::wstring path;      // absolute path, as shown to the person (the name as listed)
  std::wstring openPath;  // the form that opens this entry; empty on error entries
  uint64_t size = 0;      // size as listed by the folder (0 for error entries)
  FileIdentity identity;  // as listed; unknown for devices and pipes
  DWORD error = 0;        // 0: a file to scan; otherwise why this path could not be walked
};

std::vector<WalkEntry> CollectFiles(const std::vector<std::wstring>& paths);

}  // namespace Scan
}  // namespace Vx
