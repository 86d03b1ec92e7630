/*
 * Turns the text of an environment variable into a set of scripted behaviours and finds the answer
 * for one digest. The text is split at ';' into entries and each entry at its first '='; answers
 * are split again at '|'. Unknown keys and entries without '=' are skipped silently, so a mistyped
 * key leaves the default in force. Nothing is cached: each read parses the variable afresh into a
 * Script of its own.
 */
#include "testing/hycqsdk/qh_stand_in_script.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "testing/test_support/hex_text.h"

namespace Vx {
namespace Testing {
namespace Qh {

namespace {

// Keeps empty parts and gives at least one part even for empty text, so a caller may read the
// first part unchecked: "5||x" gives "5", "" and "x".
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

// The number of fields, not their content, decides which strings are set: "5||x" gives type 5, an
// empty but set name, text4 "x" and an unset text48. A type without digits reads as 0.
Answer ParseAnswer(const std::wstring& text) {
  Answer answer;
  const std::vector<std::wstring> fields = Split(text, L'|');
  answer.type = static_cast<int32_t>(std::wcstol(fields[0].c_str(), nullptr, 10));
  if (fields.size() > 1) answer.hasName = true, answer.name = fields[1];
  if (fields.size() > 2) answer.hasText4 = true, answer.text4 = fields[2];
  if (fields.size() > 3) answer.hasText48 = true, answer.text48 = fields[3];
  return answer;
}

std::string LowerAscii(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  return out;
}

}  // namespace

// The reference points into this Script, so it must not outlive it.
const Answer& Script::AnswerFor(const uint8_t digest[16]) const {
  const auto found = byDigest.find(HexText(digest, 16));
  return found == byDigest.end() ? defaultAnswer : found->second;
}

bool Script::HangsOn(const uint8_t digest[16]) const { return hangOn.count(HexText(digest, 16)) != 0; }

Script ParseScript(const std::wstring& text) {
  Script script;
  for (const std::wstring& entry : Split(text, L';')) {
    const size_t equals = entry.find(L'=');
    if (equals == std::wstring::npos) continue;
    const std::wstring key = entry.substr(0, equals);
    const std::wstring value = entry.substr(equals + 1);
    if (key == L"create") {
      script.create = value == L"fail" ? Script::Create::kFail
                      : value == L"null" ? Script::Create::kNull : Script::Create::kOk;
    } else if (key == L"init") {
      script.initFails = value == L"fail";
    } else if (key == L"lookup") {
      script.lookup = value == L"fail" ? Script::Lookup::kFail
                      : value == L"block" ? Script::Lookup::kBlock
                      : value == L"hang"  ? Script::Lookup::kHang : Script::Lookup::kOk;
    } else if (key == L"companion") {
      script.companion = value == L"init"     ? Script::Companion::kAtInit
                         : value == L"lookup" ? Script::Companion::kAtLookup
                         : value == L"never"  ? Script::Companion::kNever
                                              : Script::Companion::kAtCreate;
    } else if (key == L"delay") {
      script.delayMs = static_cast<uint32_t>(std::wcstoul(value.c_str(), nullptr, 10));
    } else if (key == L"default") {
      script.defaultAnswer = ParseAnswer(value);
    } else if (key == L"hang" && value.size() == 32) {
      // Digests are stored in lower case because the sets compare text exactly; a value of another
      // length is ignored.
      script.hangOn.insert(LowerAscii(value));
    } else if (key.size() == 32) {
      // A later entry for the same digest replaces the earlier one.
      script.byDigest[LowerAscii(key)] = ParseAnswer(value);
    }
  }
  return script;
}

Script ReadScriptFromEnvironment() {
  const DWORD needed = ::GetEnvironmentVariableW(L"VX_QH_STAND_IN_SCRIPT", nullptr, 0);
  if (needed == 0) return Script();
  std::wstring text(needed, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(L"VX_QH_STAND_IN_SCRIPT", &text[0], needed);
  // The first call counts the terminating null, the second does not: for "init=fail" they return
  // 10 and 9. A value that grew between the calls returns at least `needed`, and the text is then
  // emptied, which parses to the defaults.
  text.resize(written < needed ? written : 0);
  return ParseScript(text);
}

}  // namespace Qh
}  // namespace Testing
}  // namespace Vx
