// Which file an open handle or a folder entry stands for: the file's index on its volume (the inode
// under Wine) and its creation time, as both the folder listing and an open handle report them.
//
//   FileIdentity listed = entry.identity;
//   FileIdentity opened;
//   if (!QueryIdentity(handle, &opened) || !(opened == listed)) report("not the listed file");
//
// The volume serial is left out on purpose: under Wine it is the same (0) for every tmpfs and proc
// mount and costs a round trip to the mount manager per query, while the creation time (the inode's
// change time under Wine) tells apart equal indexes on different volumes. Plain values; any thread.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Vx {
namespace Scan {

struct FileIdentity {
  uint64_t index = 0;   // 0: unknown (devices and pipes report none)
  int64_t created = 0;  // FILETIME units

  bool Known() const { return index != 0; }
  bool operator==(const FileIdentity& other) const {
    return index == other.index && created == other.created;
  }
  bool operator<(const FileIdentity& other) const {
    return index != other.index ? index < other.index : created < other.created;
  }
};

// What an open handle reports about its file, without the mount manager's volume query.
struct HandleFacts {
  FileIdentity identity;
  uint64_t size = 0;
  int64_t lastWrite = 0;
  int64_t changed = 0;
  DWORD attributes = 0;
};

// False (with the thread's last error set) when the handle cannot tell.
bool QueryHandleFacts(HANDLE handle, HandleFacts* facts);
// The same without the index (one query fewer): size, times and attributes.
bool QueryFileState(HANDLE handle, HandleFacts* facts);

}  // namespace Scan
}  // namespace Vx
