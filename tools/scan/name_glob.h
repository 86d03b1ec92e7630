// The --exclude patterns: a glob over one name (a file's or a folder's), '*' any run of
// characters, '?' one character, compared without regard to case as the file system does. Pure
// functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace Vx {
namespace Scan {

bool GlobMatches(const std::wstring& pattern, const std::wstring& name);

// True when a name of `path` below `root` (the folders on the way and the file's own name) matches
// one of `patterns`. `root` is a prefix of `path` up to a separator, or empty.
bool ExcludedBelow(const std::wstring& root, const std::wstring& path, const std::vector<std::wstring>& patterns);

}  // namespace Scan
}  // namespace Vx
