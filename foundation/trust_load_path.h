// The path a trusted library is loaded through, taken from the file already held open rather than
// from the name the caller gave: every folder link in the given name is resolved once, here, and the
// folders of the result are held so that none of them can be renamed or replaced while the loader
// opens the file.
//
//   wchar_t loadPath[Vx::kTrustPathBuffer];
//   if (!Vx::LoadPathOfHeldFile(held.Get(), loadPath)) refuse();
//   Vx::VxFolderHold folders;
//   if (!folders.Hold(loadPath)) refuse();
//
// Not thread-safe: one hold belongs to one load on one thread.
#pragma once

#include <windows.h>

#include <vector>

#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"
#include "foundation/trust_path.h"

namespace Vx {

// The held file's own full path ("C:\dir\name.ext" or "\\server\share\dir\name.ext"), at most
// kTrustMaxPath characters, into `loadPath` (kTrustPathBuffer characters). Where the system cannot
// name the file (some systems name no path longer than 259 characters), `openedPath`, the full
// path the file was opened by, stands in: its folders are then held with every link refused, and
// the image is compared with the held file after the load either way. False when the name is too
// long, ends in a dot or a space, or has no extension: the loader would strip or append to it and
// map another file than the one held.
bool LoadPathOfHeldFile(HANDLE held, const wchar_t* openedPath, wchar_t* loadPath);

// True when `path` now names the file behind `held` (same volume, same file index).
bool PathNamesHeldFile(const wchar_t* path, HANDLE held);

// True when the last component of `path` carries an extension the loader keeps.
bool HasExtension(const wchar_t* path);

// Holds every folder of a full path (below its root) open with renames and deletes denied; refuses
// a path in which any folder is a reparse point (a junction, a symbolic link, a mount point), by its
// handle or by its name (Wine shows a link only by its name), since such a folder can be retargeted
// without being renamed. A path the system named for a held file passes through no junction or
// symbolic link, and a folder replaced by one before it is held gives another name or another file
// to the loader's check of the name after the holds (trusted_library.cpp). So this refusal alone
// stands for a name the system could not give (the opened path stands in; Wine names no path
// longer than 259 characters): a link there keeps pointing at the held file through that check,
// and could be turned after it.
class VxFolderHold : private VxNonCopyable {
 public:
  bool Hold(const wchar_t* fullPath);
  void Release() { folders_.clear(); }

 private:
  std::vector<VxUniqueFile> folders_;
};

}  // namespace Vx
