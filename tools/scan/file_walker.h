// Turns the paths that a person gives (files and folders) into the ordered list of files to scan.
// Folders are walked depth first, each folder's entries in name order. Every entry that is not a
// folder is listed, each with the form of its path that opens exactly it ("\\?\..." for names the
// Win32 rules accept; the 8.3 alias or Wine's "\\?\unix\..." form for Unix names they reject) and
// the identity its folder listed for it, so the reader can prove it opened that file.
//
//   std::vector<Vx::Scan::WalkEntry> files = Vx::Scan::CollectFiles({L"C:\\data", L"x.bin"});
//
// Under Wine each entry also carries its Linux path exactly (the bytes of every name as Linux has
// them, trailing dots, device-like names, backslashes and bytes that are not UTF-8 included), and a
// name that no Win32 path can open exactly (one that Win32 rejects or cannot spell, or below a
// Linux path of 4096 bytes or more) is opened by those bytes (linux_files.h).
//
// A file reached twice through the same name (the same path given twice, a folder inside another
// given folder) is listed once; a second name of it (a hard link, a link, another case of a
// given path) is listed as such, with `sameAs` naming the first entry, and is not read again.
// Names that differ only in case are different files. Folder links (reparse points) are not
// followed but listed with the reason, and a folder reached a second time is not walked again, so a
// loop of links cannot make the walk endless; a link to nothing and a loop of links are listed with
// the reason. Paths that cannot be walked come back as entries with a non-zero `error`, in their
// place in the order. Not thread-safe per call's data; calls on different threads are independent.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/scan/file_identity.h"

namespace Vx {
namespace Scan {

struct WalkEntry {
  static constexpr size_t kNoEarlierName = static_cast<size_t>(-1);

  std::wstring path;      // absolute path, as shown to the person (the name as listed)
  std::string linuxPath;  // under Wine: the Linux path's bytes, exactly; elsewhere empty
  std::wstring openPath;  // the Win32 form that opens this entry; empty when it is opened by
                          // `linuxPath`, and on error entries
  uint64_t size = 0;      // size as listed by the folder (0 for error entries)
  FileIdentity identity;  // as listed; unknown for devices and pipes
  DWORD error = 0;        // 0: a file to scan; otherwise why this path could not be walked
  size_t sameAs = kNoEarlierName;  // another name of the file of entries[sameAs]: not read again
};

std::vector<WalkEntry> CollectFiles(const std::vector<std::wstring>& paths);

}  // namespace Scan
}  // namespace Vx
