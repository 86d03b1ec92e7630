// The scan's exclusion globs ('*' any run, '?' one unit, other units equal ignoring case), against
// a plain table-driven matcher of the same rules, and the path walk that applies them to every
// component below the root.
//
// Input: the pattern's units, a 0 unit, the name's units (two bytes each).
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "tools/scan/name_glob.h"
#include "fuzz_check.h"

namespace {

bool Reference(const std::wstring& pattern, const std::wstring& name) {
  // match[j]: pattern[0, i) matches name[0, j).
  std::vector<char> match(name.size() + 1, 0), next(name.size() + 1, 0);
  match[0] = 1;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t p = pattern[i];
    next.assign(name.size() + 1, 0);
    for (size_t j = 0; j <= name.size(); ++j) {
      if (p == L'*') {
        next[j] = match[j] || (j > 0 && next[j - 1]);
      } else if (j > 0 && match[j - 1] && (p == L'?' || std::towlower(p) == std::towlower(name[j - 1]))) {
        next[j] = 1;
      }
    }
    match.swap(next);
  }
  return match[name.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring units(size / 2, L'\0');
  if (!units.empty()) std::memcpy(&units[0], data, units.size() * 2);
  const size_t split = units.find(L'\0');
  const std::wstring pattern = units.substr(0, split);
  const std::wstring name = split == std::wstring::npos ? std::wstring() : units.substr(split + 1);
  if (pattern.size() > 512 || name.size() > 512) return 0;
  const bool matched = Vx::Scan::GlobMatches(pattern, name);
  VX_FUZZ_CHECK(matched == Reference(pattern, name), "the glob matcher differs from the rules");

  // The name taken as a path below a root: excluded when some component matches.
  const std::wstring root = L"C:\\scan";
  const std::wstring path = root + L"\\" + name;
  bool any = false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    const std::wstring part = name.substr(start, end - start);
    if (!part.empty() && Reference(pattern, part)) any = true;
    start = end + 1;
  }
  VX_FUZZ_CHECK(Vx::Scan::ExcludedBelow(root, path, {pattern}) == any, "excluded exactly when a component matches");
  return 0;
}
