/*
 * Parsing is driven by a table: ParseOptions splits each argument into a name and a value,
 * FindOption looks up the row in OptionRows, and the row's apply function checks the value and
 * stores it. Flags, texts and lists share templates over a pointer to a ScanOptions member; values
 * with a syntax of their own have separate functions. Arguments are applied from left to right
 * straight into the caller's struct, so after a refusal the earlier ones are already stored.
 */
#include "tools/scan/scan_options.h"

#include <cwctype>
#include <utility>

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
  // Nine digits reach at most 999,999,999, so the sum below cannot overflow 32 bits. Leading zeros
  // count as digits too.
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

bool ParseEngines(const std::wstring& list, uint32_t* mask) {
  uint32_t result = 0;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(L',', start);
    // For "nd,QH" the first pass takes "nd" and the second, from index 3, "qh". An empty word
    // matches no name, so an empty list, a doubled comma and a trailing comma are all refused, and
    // an accepted list names at least one engine.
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
    start = comma + 1;
  }
  *mask = result;
  return true;
}

// Returns false in every case, so that a caller can set the reason and fail in one return
// statement.
bool Refuse(std::string* error, std::string reason) {
  *error = std::move(reason);
  return false;
}

// The unnamed parameters are there because each apply function must have the signature OptionRow
// declares.
template <bool ScanOptions::*kFlag>
bool SetFlag(const OptionRow&, const std::wstring&, ScanOptions* options, std::string*) {
  options->*kFlag = true;
  return true;
}

// Both progress options write the same field, so the later one on the command line wins.
template <ProgressMode kMode>
bool SetProgress(const OptionRow&, const std::wstring&, ScanOptions* options, std::string*) {
  options->progress = kMode;
  return true;
}

// A path or a name: any text but an empty one. A later one replaces an earlier one.
template <std::wstring ScanOptions::*kText>
bool SetText(const OptionRow& row, const std::wstring& value, ScanOptions* options, std::string* error) {
  if (value.empty()) return Refuse(error, ToUtf8(row.name) + " needs a value");
  options->*kText = value;
  return true;
}

// As SetText, for a repeatable option: each one adds its value.
template <std::vector<std::wstring> ScanOptions::*kList>
bool AddText(const OptionRow& row, const std::wstring& value, ScanOptions* options, std::string* error) {
  if (value.empty()) return Refuse(error, ToUtf8(row.name) + " needs a value");
  (options->*kList).push_back(value);
  return true;
}

bool SetEngines(const OptionRow&, const std::wstring& value, ScanOptions* options, std::string* error) {
  // A later --engines replaces the earlier mask; the two are not merged.
  if (ParseEngines(value, &options->engineMask)) return true;
  return Refuse(error, "--engines takes a comma-separated list of nd, qm, qh or all, not \"" + ToUtf8(value) + "\"");
}

bool SetBatchSize(const OptionRow&, const std::wstring& value, ScanOptions* options, std::string* error) {
  if (ParseNumber(value, 1, kMaxBatchSize, &options->batchSize)) return true;
  return Refuse(error, "--batch-size takes a number from 1 to " + std::to_string(kMaxBatchSize) + ", not \"" +
                           ToUtf8(value) + "\"");
}

bool SetBatchTimeout(const OptionRow&, const std::wstring& value, ScanOptions* options, std::string* error) {
  if (ParseNumber(value, 1, 86400, &options->batchTimeoutSeconds)) return true;
  return Refuse(error, "--batch-timeout takes a number of seconds from 1 to 86400, not \"" + ToUtf8(value) + "\"");
}

bool SetMaxFileSize(const OptionRow&, const std::wstring& value, ScanOptions* options, std::string* error) {
  if (ParseSize(value, &options->maxFileSize)) return true;
  return Refuse(error, "--max-filesize takes a size in bytes with an optional K, M or G, not \"" + ToUtf8(value) + "\"");
}

const OptionRow* FindOption(const std::wstring& name) {
  for (const OptionRow& row : OptionRows()) {
    // The null test has to come first, since comparing a std::wstring with a null pointer is
    // undefined.
    if (name == row.name || (row.shortName != nullptr && name == row.shortName)) return &row;
  }
  return nullptr;
}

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
  // A multiplier other than 1 means that a suffix was seen. A lone "K" leaves no digits and is
  // refused below.
  if (multiplier != 1) digits.pop_back();
  // Fifteen digits stay far below 2^64, so the sum cannot overflow; only the multiplication needs
  // a check.
  if (digits.empty() || digits.size() > 15) return false;
  uint64_t value = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  // Zero is refused because a maxFileSize of 0 means no limit. The division tests the product
  // without forming it: with G the largest value is 17179869183, as one more would make 2^64.
  // "10M" gives 10 * 1048576 = 10485760.
  if (value == 0 || value > (~0ull) / multiplier) return false;
  *bytes = value * multiplier;
  return true;
}

// Built on the first call and never changed, so the row pointers FindOption returns stay valid. A
// row that uses SetText or AddText must have takesValue true; otherwise its value would be empty
// and refused each time.
const std::vector<OptionRow>& OptionRows() {
  static const std::vector<OptionRow> rows = {
      {L"--engines", nullptr, true, SetEngines},
      {L"--batch-size", nullptr, true, SetBatchSize},
      {L"--batch-timeout", nullptr, true, SetBatchTimeout},
      {L"--json", nullptr, false, SetFlag<&ScanOptions::json>},
      {L"--infected", L"-i", false, SetFlag<&ScanOptions::infectedOnly>},
      {L"--quiet", nullptr, false, SetFlag<&ScanOptions::quiet>},
      {L"--log", nullptr, true, SetText<&ScanOptions::logPath>},
      {L"--exclude", nullptr, true, AddText<&ScanOptions::excludes>},
      {L"--max-filesize", nullptr, true, SetMaxFileSize},
      {L"--file-list", nullptr, true, AddText<&ScanOptions::fileLists>},
      {L"--progress", nullptr, false, SetProgress<ProgressMode::kAlways>},
      {L"--no-progress", nullptr, false, SetProgress<ProgressMode::kNever>},
      {L"--host", nullptr, true, SetText<&ScanOptions::hostPath>},
      {L"--engine", nullptr, true, SetText<&ScanOptions::enginePath>},
      {L"--unix-paths", nullptr, false, SetFlag<&ScanOptions::unixPaths>},
      {L"--version", L"-V", false, SetFlag<&ScanOptions::version>},
      {L"--help", L"-h", false, SetFlag<&ScanOptions::help>},
  };
  return rows;
}

bool ParseOptions(const std::vector<std::wstring>& arguments, ScanOptions* options, std::string* error) {
  bool pathsOnly = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    // The empty test guards argument[0]. A lone "-" counts as a path, and after "--" so does
    // everything else, a second "--" included.
    if (pathsOnly || argument.empty() || argument[0] != L'-' || argument == L"-") {
      options->paths.push_back(argument);
      continue;
    }
    if (argument == L"--") {
      pathsOnly = true;
      continue;
    }
    // Split "--name=value" at its first equals sign; a single-dash argument is never split.
    std::wstring name = argument;
    std::wstring value;
    bool hasValue = false;
    // Only the first equals sign splits, so "--log=a=b" gives the value "a=b".
    const size_t equals = argument.find(L'=');
    if (argument.compare(0, 2, L"--") == 0 && equals != std::wstring::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    const OptionRow* row = FindOption(name);
    // A value given to a plain flag, as in "--json=1", is refused like an unknown name.
    if (row == nullptr || (hasValue && !row->takesValue)) {
      return Refuse(error, "unknown option \"" + ToUtf8(argument) + "\"");
    }
    // Without an equals sign the value is the next argument, whatever it looks like.
    if (row->takesValue && !hasValue) {
      if (i + 1 >= arguments.size()) return Refuse(error, ToUtf8(name) + " needs a value");
      // Moving i on keeps the loop from reading the value again as an argument: "--log --json"
      // names a log file "--json" and leaves the JSON flag alone.
      value = arguments[++i];
    }
    if (!row->apply(*row, value, options, error)) return false;
  }
  // Tested after the loop so that --help, --version or --file-list count wherever they stand. A
  // bad option still fails first, even with --help after it.
  if (!options->help && !options->version && options->paths.empty() && options->fileLists.empty()) {
    return Refuse(error, "no file or folder to scan");
  }
  return true;
}

std::string UsageText() { return kScanUsageText; }

std::string VersionText() { return std::string("scan ") + kVersionText + "\n"; }

}  // namespace Scan
}  // namespace Vx
