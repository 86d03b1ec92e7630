// Changes made to the file system from outside Wine, as a program that ignores Windows' sharing
// rules would make them: no hold of a Windows program stops them.
//
//   ASSERT_TRUE(Vx::Testing::ReplaceFromOutside(plantedPath, libraryPath));
//
// Blocking; one thread at a time.
#pragma once

#include <string>

namespace Vx {
namespace Testing {

// The Unix name of a Windows path, from Wine's own export; empty elsewhere.
std::wstring UnixName(const std::wstring& path);

// Starts `command`, a command line whose program is a Unix path (/bin/sh, python3 ...), and returns
// at once. Wine gives no process to wait on for a Unix program: the caller waits for a file it makes.
bool StartOutside(std::wstring command);

// Puts a copy of `source` in place of `target` (a copy renamed over it; a handle still open on the
// old file keeps its contents) and waits, up to 30 seconds, until it is done.
bool ReplaceFromOutside(const std::wstring& source, const std::wstring& target);

// Copies `source` into the folder `folder` as `name`, spelt exactly: a Windows program under Wine
// naming a file that differs only in case from one already there would open that one. Waits, up
// to 30 seconds, until it is done.
bool CopyFromOutsideAs(const std::wstring& source, const std::wstring& folder, const std::wstring& name);

// Makes `link` a symbolic link to the folder `target` (a Windows program under Wine cannot make
// one) and waits, up to 30 seconds, until it is done.
bool LinkFromOutside(const std::wstring& target, const std::wstring& link);

// Removes the symbolic link `link` itself (never its target's contents); true once it is gone.
bool UnlinkFromOutside(const std::wstring& link);

}  // namespace Testing
}  // namespace Vx
