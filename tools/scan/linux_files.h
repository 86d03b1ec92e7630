// Under Wine on Linux, the Linux side of the files the scan meets: the bytes of their names as
// Linux stores them, and the opening of a file by those bytes, at any path length, as a Win32 file
// handle. Win32 names are UTF-16, so Wine shows a name whose bytes are not UTF-8 with U+FFFD and
// two such names alike; it cannot name a file whose name holds a backslash; and it opens files by
// their whole Linux path, which Linux refuses beyond 4095 bytes. These calls reach the files all
// the same: the program is a Linux process there, and the kernel's own calls (made directly, as
// Wine's own code does) take the bytes as they are and open a long path part by part, each part
// relative to the folder before it. The descriptor is then handed to the Wine server for a handle,
// so the file is read, checked and closed through the same Win32 calls as every other file.
//
//   if (LinuxFilesAvailable()) {
//     std::vector<LinuxEntry> names;
//     DWORD error = 0;
//     ListLinuxFolder("/tmp/tree", &names, &error);
//     VxUniqueFile file = OpenLinuxPath("/tmp/tree/\xff.bin", false, &error);
//   }
//
// Elsewhere (on Windows) LinuxFilesAvailable() is false and nothing here is called. Plain
// functions; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Scan {

// Linux refuses a path of this many bytes or more in one call.
constexpr size_t kLinuxPathLimit = 4096;

// True under Wine on a Linux kernel, where the calls below work.
bool LinuxFilesAvailable();

// The Linux path of a Windows path (any form Wine takes, "\\?\" included), as its bytes.
bool LinuxPathOf(const std::wstring& windowsPath, std::string* linuxPath);

struct LinuxEntry {
  std::string name;   // the bytes as stored
  uint64_t inode = 0; // the entry's own (a link's, not its target's)
  bool link = false;  // a symbolic link
};

// The entries of the folder at `path` (without "." and ".."); false with the reason as a Win32
// error (or one of the scan's own, win_text.h).
bool ListLinuxFolder(const std::string& path, std::vector<LinuxEntry>* entries, DWORD* error);

enum class LinuxKind { kFile, kFolder, kOther };

// What `path` leads to, following links: its kind, inode and size (`size` may be null). A link to
// nothing is kErrorDanglingLink, a loop of links kErrorLinkLoop.
bool StatLinuxPath(const std::string& path, LinuxKind* kind, uint64_t* inode, DWORD* error,
                   uint64_t* size = nullptr);

// A Win32 handle of the file (or, with `folder`, the folder) at `path`, opened for reading; links
// followed. Nothing that can block is waited for: a pipe is opened without waiting for a writer
// (the reader then refuses it by its type). Invalid with the reason in `error` when it cannot be
// opened.
VxUniqueFile OpenLinuxPath(const std::string& path, bool folder, DWORD* error);

// Why a Win32 open of the file at `linuxPath` failed with `error`, in the scan's terms: Wine tells a
// socket or a device without a driver by codes of its own ("invalid parameter", "no such device");
// what Linux says is there (not a regular file) is the reason. `error` when it says nothing more.
DWORD OpenFailureReason(const std::string& linuxPath, DWORD error);

// True when `bytes` is valid UTF-8 (what a Win32 name can stand for exactly).
bool IsUtf8(const std::string& bytes);

}  // namespace Scan
}  // namespace Vx
