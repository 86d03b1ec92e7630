/*
 * Matches one name against a wildcard pattern, and tries the patterns on each name of a path below
 * a root, so a match on a folder also excludes what lies under it.
 */
#include "tools/scan/name_glob.h"

#include <cwctype>

namespace Vx {
namespace Scan {

bool GlobMatches(const std::wstring& pattern, const std::wstring& name) {
  // Iterative matching with one backtrack point: linear in practice, never exponential.
  size_t p = 0, n = 0, starP = std::wstring::npos, starN = 0;
  while (n < name.size()) {
    // The star is tested first, or a '*' in the name would use it up as a plain character.
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == L'?' || std::towlower(pattern[p]) == std::towlower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::wstring::npos) {
      // Let the last star take one more character and retry: "*ab" on "aab" fails at the second
      // 'a', moves starN from 0 to 1, then matches.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

bool ExcludedBelow(const std::wstring& root, const std::wstring& path, const std::vector<std::wstring>& patterns) {
  if (patterns.empty()) return false;
  size_t start = root.size();
  while (start < path.size()) {
    while (start < path.size() && (path[start] == L'\\' || path[start] == L'/')) ++start;
    size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring name = path.substr(start, end - start);
    if (!name.empty()) {
      for (const std::wstring& pattern : patterns) {
        if (GlobMatches(pattern, name)) return true;
      }
    }
    start = end;
  }
  return false;
}

}  // namespace Scan
}  // namespace Vx
