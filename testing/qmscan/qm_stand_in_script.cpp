/*
 * Turns the script text into a Script and looks up the answer for a digest in it. ParseScript
 * splits the text into entries at ';' and each entry at its first '=', then hands answer values to
 * ParseAnswer. Nothing is cached: ReadScriptFromEnvironment parses the variable anew on each call.
 */
#include "testing/qmscan/qm_stand_in_script.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <vector>

namespace Vx {
namespace Testing {
namespace Qm {

namespace {

// Stops cutting once maxParts - 1 pieces are taken, and the rest stays whole as the last piece.
// The result has at least one element, even for empty text, so parts[0] is valid for callers.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator, size_t maxParts) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (parts.size() + 1 < maxParts) {
    const size_t at = text.find(separator, start);
    if (at == std::wstring::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

Answer ParseAnswer(const std::wstring& text) {
  Answer answer;
  // The limit of three lets a name contain commas: "1,2,a,b" gives flag 1, type 2 and name "a,b".
  const auto parts = Split(text, L',', 3);
  // Base 0 accepts hex with a 0x prefix and reads a leading zero as octal: "0x10" is 16 and "010"
  // is 8. Text that is no number gives 0.
  answer.flag = static_cast<int32_t>(std::wcstol(parts[0].c_str(), nullptr, 0));
  if (parts.size() > 1) answer.type = static_cast<int32_t>(std::wcstol(parts[1].c_str(), nullptr, 0));
  if (parts.size() > 2) {
    answer.hasName = true;
    answer.name = parts[2];
  }
  return answer;
}

bool IsDigestKey(const std::wstring& key) {
  if (key.size() != 32) return false;
  for (wchar_t c : key) {
    if (!std::iswxdigit(c)) return false;
  }
  return true;
}

}  // namespace

// Expects lower-case hex, as the map keys are stored. A digest's own entry wins over the default
// answer. The pointer leads into this Script and must not outlive it.
const Answer* Script::AnswerFor(const std::wstring& digestText) const {
  if (mode == Mode::kNone) return nullptr;
  auto found = byDigest.find(digestText);
  if (found != byDigest.end()) return &found->second;
  return mode == Mode::kAll ? &defaultAnswer : nullptr;
}

Script ParseScript(const std::wstring& text) {
  Script script;
  // The largest size_t as limit means no limit on the number of entries.
  for (const auto& entry : Split(text, L';', static_cast<size_t>(-1))) {
    const size_t eq = entry.find(L'=');
    // Also skips the empty piece that a trailing ';' leaves.
    if (eq == std::wstring::npos) continue;
    std::wstring key = entry.substr(0, eq);
    const std::wstring value = entry.substr(eq + 1);
    if (key == L"answer") {
      script.mode = value == L"all" ? Script::Mode::kAll
                    : value == L"none" ? Script::Mode::kNone
                                       : Script::Mode::kListed;
    } else if (key == L"result") {
      script.defaultAnswer = ParseAnswer(value);
    } else if (key == L"finish") {
      script.finishCount = value == L"all" ? -1 : static_cast<int32_t>(std::wcstol(value.c_str(), nullptr, 0));
    } else if (key == L"seqshift") {
      script.sequenceShift = static_cast<int32_t>(std::wcstol(value.c_str(), nullptr, 0));
    } else if (key == L"unload") {
      script.refuseUnload = value == L"no";
    } else if (key == L"init") {
      script.initFails = value == L"fail";
    } else if (key == L"submit") {
      script.submitFails = value == L"fail";
    } else if (key == L"malformed") {
      script.malformed = value == L"1";
    } else if (key == L"dedupe") {
      script.dedupe = value == L"1";
    } else if (key == L"chatter") {
      script.chatter = value == L"1";
    } else if (IsDigestKey(key)) {
      // Keys are stored in lower case, so a script may spell digests either way.
      for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
      script.byDigest[key] = ParseAnswer(value);
    }
  }
  return script;
}

Script ReadScriptFromEnvironment() {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(kScriptVariable, buffer, 32768);
  // Zero means unset or empty; a value of 32768 or more means the text did not fit. Both give the
  // default script.
  if (length == 0 || length >= 32768) return Script{};
  return ParseScript(std::wstring(buffer, length));
}

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx
