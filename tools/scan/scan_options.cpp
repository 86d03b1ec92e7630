/*
 * Turns the words of the command line into a ScanOptions, in one pass from left to right.
 * ParseOptions separates each option's name from its value, checks that the two belong together,
 * and stores the value or hands it to ParseEngines, ParseNumber or ParseSize. Those three write
 * their result only on success, so a refused value leaves its field alone. Fields set by earlier
 * arguments stay set, though, so the options are meaningful only after a true return. A repeated
 * option overwrites its field, except that --exclude, --file-list and the paths collect.
 */
#include "tools/scan/scan_options.h"

#include <cwctype>

#include "foundation/version_text.h"
#include "hub/scan_item.h"
#include "tools/scan/win_text.h"

#include "scan_usage.h"

namespace Vx {
namespace Scan {
namespace {

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// A decimal number in [low, high] with nothing around it.
bool ParseNumber(const std::wstring& text, uint32_t low, uint32_t high, uint32_t* out) {
  // Nine digits reach at most 999999999, which fits in 32 bits, so the loop below cannot overflow.
  // Leading zeros count as digits: "0000000100" is refused even where 100 is in range.
  if (text.empty() || text.size() > 9) return false;
  uint32_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint32_t>(c - L'0');
  }
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// Case is ignored and words may repeat, as in "nd,ND,all". An empty word matches no engine, so an
// empty list and "nd,,qm" are refused.
bool ParseEngines(const std::wstring& list, uint32_t* mask) {
  uint32_t result = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(L',', start);
    const std::wstring word = Lower(list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (word == L"nd") {
      result |= ENGINE_ND;
    } else if (word == L"qm") {
      result |= ENGINE_QM;
    } else if (word == L"qh") {
      result |= ENGINE_QH;
    } else if (word == L"all") {
      result |= ENGINE_ND | ENGINE_QM | ENGINE_QH;
    } else {
      return false;
    }
    if (comma == std::wstring::npos) break;
    // At most the list's length, where substr gives an empty word instead of throwing: "nd," goes
    // round once more and is refused.
    start = comma + 1;
  }
  *mask = result;
  return true;
}

// Options that take a value, as --name=VALUE or --name VALUE.
const wchar_t* const kValueOptions[] = {L"--engines", L"--batch-size", L"--batch-timeout", L"--log",
                                        L"--exclude", L"--max-filesize", L"--file-list", L"--host",
                                        L"--engine"};

}  // namespace

bool ParseSize(const std::wstring& text, uint64_t* bytes) {
  if (text.empty()) return false;
  uint64_t multiplier = 1;
  std::wstring digits = text;
  switch (std::towupper(digits.back())) {
    case L'K': multiplier = 1ull << 10; break;
    case L'M': multiplier = 1ull << 20; break;
    case L'G': multiplier = 1ull << 30; break;
    default: break;
  }
  // A multiplier still at 1 means that no suffix was recognized; the digit loop then refuses any
  // other letter, as in "10T".
  if (multiplier != 1) digits.pop_back();
  // A bare "K" leaves no digits. Fifteen digits stay below 10^15, so the sum cannot wrap before
  // the multiplier is checked.
  if (digits.empty() || digits.size() > 15) return false;
  uint64_t value = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  // Dividing finds an overflow before it happens: with G the largest number is 17179869183, so
  // "17179869184G" is refused. Zero is refused because maxFileSize uses it for "no limit".
  if (value == 0 || value > (~0ull) / multiplier) return false;
  *bytes = value * multiplier;
  return true;
}

bool ParseOptions(const std::vector<std::wstring>& arguments, ScanOptions* options, std::string* error) {
  bool pathsOnly = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    if (pathsOnly || argument.empty() || argument[0] != L'-' || argument == L"-") {
      options->paths.push_back(argument);
      continue;
    }
    if (argument == L"--") {
      pathsOnly = true;
      continue;
    }
    // Split "--name=value" or take the value from the next argument.
    std::wstring name = argument;
    std::wstring value;
    bool hasValue = false;
    const size_t equals = argument.find(L'=');
    // Only the first "=" splits, so "--log=a=b" has the value "a=b". An argument with one dash is
    // not split: "-i=x" stays whole and ends as an unknown option.
    if (argument.compare(0, 2, L"--") == 0 && equals != std::wstring::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    bool takesValue = false;
    for (const wchar_t* option : kValueOptions) takesValue = takesValue || name == option;
    if (takesValue && !hasValue) {
      if (i + 1 >= arguments.size()) {
        *error = ToUtf8(name) + " needs a value";
        return false;
      }
      // Taken as it stands, even when it looks like an option: "--log --json" logs to a file named
      // "--json". The increment keeps the loop from reading it again.
      value = arguments[++i];
      hasValue = true;
    }
    if (!takesValue && hasValue) {
      *error = "unknown option \"" + ToUtf8(argument) + "\"";
      return false;
    }
    // The order of this chain matters. Flags come first, then whatever takes no value is unknown,
    // so the branches after that see only names from kValueOptions. The numeric options and
    // --engines refuse an empty value with their own message; the test for an empty value after
    // them serves the path and pattern options. A new option with a value needs an entry in
    // kValueOptions and a branch here.
    if (name == L"--json") {
      options->json = true;
    } else if (name == L"--progress") {
      options->progress = ProgressMode::kAlways;
    } else if (name == L"--no-progress") {
      options->progress = ProgressMode::kNever;
    } else if (name == L"--help" || name == L"-h") {
      options->help = true;
    } else if (name == L"--version" || name == L"-V") {
      options->version = true;
    } else if (name == L"--infected" || name == L"-i") {
      options->infectedOnly = true;
    } else if (name == L"--quiet") {
      options->quiet = true;
    } else if (name == L"--unix-paths") {
      options->unixPaths = true;
    } else if (!takesValue) {
      *error = "unknown option \"" + ToUtf8(argument) + "\"";
      return false;
    } else if (name == L"--engines") {
      if (!ParseEngines(value, &options->engineMask)) {
        *error = "--engines takes a comma-separated list of nd, qm, qh or all, not \"" + ToUtf8(value) + "\"";
        return false;
      }
    } else if (name == L"--batch-size") {
      if (!ParseNumber(value, 1, kMaxBatchSize, &options->batchSize)) {
        *error = "--batch-size takes a number from 1 to " + std::to_string(kMaxBatchSize) + ", not \"" +
                 ToUtf8(value) + "\"";
        return false;
      }
    } else if (name == L"--batch-timeout") {
      if (!ParseNumber(value, 1, 86400, &options->batchTimeoutSeconds)) {
        *error = "--batch-timeout takes a number of seconds from 1 to 86400, not \"" + ToUtf8(value) + "\"";
        return false;
      }
    } else if (name == L"--max-filesize") {
      if (!ParseSize(value, &options->maxFileSize)) {
        *error = "--max-filesize takes a size in bytes with an optional K, M or G, not \"" + ToUtf8(value) + "\"";
        return false;
      }
    } else if (value.empty()) {
      *error = ToUtf8(name) + " needs a value";
      return false;
    } else if (name == L"--host") {
      options->hostPath = value;
    } else if (name == L"--engine") {
      options->enginePath = value;
    } else if (name == L"--log") {
      options->logPath = value;
    } else if (name == L"--exclude") {
      options->excludes.push_back(value);
    } else if (name == L"--file-list") {
      options->fileLists.push_back(value);
    } else {
      *error = "unknown option \"" + ToUtf8(argument) + "\"";
      return false;
    }
  }
  if (!options->help && !options->version && options->paths.empty() && options->fileLists.empty()) {
    *error = "no file or folder to scan";
    return false;
  }
  return true;
}

std::string UsageText() { return kScanUsageText; }

std::string VersionText() { return std::string("scan ") + kVersionText + "\n"; }

}  // namespace Scan
}  // namespace Vx
