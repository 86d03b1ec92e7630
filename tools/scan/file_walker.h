// Turns the paths that a person gives (files and folders) into the ordered list of files to scan.
// Folders are walked depth first, each folder's entries in name order; a file reached twice (the
// same path given twice, or a folder inside another given folder) is listed once; folder links
// (reparse points) are not followed, and a folder reached a second time (by its volume and file
// index) is not walked again, so a loop of links cannot make the walk endless.
//
//   std::vector<Vx::Scan::WalkEntry> files = Vx::Scan::CollectFiles({L"C:\\data", L"x.bin"});
//
// Paths that cannot be walked come back as entries with a non-zero `error`, in their place in the
// order. Not thread-safe per call's data; calls on different threads are independent.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Vx {
namespace Scan {

struct WalkEntry {
  std::wstring path;  // absolute path, as shown to the person
  uint64_t size = 0;  // size as listed by the folder (0 for error entries)
  DWORD error = 0;    // 0: a file to scan; otherwise why this path could not be walked
};

std::vector<WalkEntry> CollectFiles(const std::vector<std::wstring>& paths);

}  // namespace Scan
}  // namespace Vx
