#include "tools/scan/scan_options.h"

#include <cwctype>

#include "hub/scan_item.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// A decimal number in [low, high] with nothing around it.
bool ParseNumber(const std::wstring& text, uint32_t low, uint32_t high, uint32_t* out) {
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

// For "--name=value": true with the value when `argument` is that option.
bool OptionValue(const std::wstring& argument, const wchar_t* name, std::wstring* value) {
  const std::wstring prefix = std::wstring(name) + L"=";
  if (argument.compare(0, prefix.size(), prefix) != 0) return false;
  *value = argument.substr(prefix.size());
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::wstring>& arguments, ScanOptions* options, std::string* error) {
  bool pathsOnly = false;
  for (const std::wstring& argument : arguments) {
    std::wstring value;
    if (pathsOnly || argument.empty() || argument[0] != L'-' || argument == L"-") {
      options->paths.push_back(argument);
    } else if (argument == L"--") {
      pathsOnly = true;
    } else if (argument == L"--json") {
      options->json = true;
    } else if (argument == L"--progress") {
      options->progress = ProgressMode::kAlways;
    } else if (argument == L"--no-progress") {
      options->progress = ProgressMode::kNever;
    } else if (argument == L"--help" || argument == L"-h") {
      options->help = true;
    } else if (OptionValue(argument, L"--engines", &value)) {
      if (!ParseEngines(value, &options->engineMask)) {
        *error = "--engines takes a comma-separated list of nd, qm, qh or all, not \"" + ToUtf8(value) + "\"";
        return false;
      }
    } else if (OptionValue(argument, L"--batch-size", &value)) {
      if (!ParseNumber(value, 1, kMaxBatchSize, &options->batchSize)) {
        *error = "--batch-size takes a number from 1 to " + std::to_string(kMaxBatchSize) + ", not \"" +
                 ToUtf8(value) + "\"";
        return false;
      }
    } else if (OptionValue(argument, L"--batch-timeout", &value)) {
      if (!ParseNumber(value, 1, 86400, &options->batchTimeoutSeconds)) {
        *error = "--batch-timeout takes a number of seconds from 1 to 86400, not \"" + ToUtf8(value) + "\"";
        return false;
      }
    } else if (OptionValue(argument, L"--host", &value) && !value.empty()) {
      options->hostPath = value;
    } else if (OptionValue(argument, L"--engine", &value) && !value.empty()) {
      options->enginePath = value;
    } else {
      *error = "unknown option \"" + ToUtf8(argument) + "\"";
      return false;
    }
  }
  if (!options->help && options->paths.empty()) {
    *error = "no file or folder to scan";
    return false;
  }
  return true;
}

std::string UsageText() {
  return "usage: scan [options] PATH...\n"
         "Scans files and folders: each file's MD5 goes to the engines, one line per file shows\n"
         "their verdicts side by side. Exit status: 0 nothing found, 1 something flagged, 2 an error.\n"
         "  --engines=LIST      nd (own cloud), qm (Tencent), qh (360), comma-separated, or all\n"
         "  --batch-size=N      digests per batch, 1 to 10000 (default 100)\n"
         "  --json              one JSON object per line instead of the table\n"
         "  --progress          always draw the progress bar on standard error\n"
         "  --no-progress       never draw it (default: on a terminal, for runs over a second)\n"
         "  --host=PATH         the scan host (default: Corvane.exe beside this program)\n"
         "  --engine=PATH       the engine hub (default: Tessark.dll beside this program)\n"
         "  --batch-timeout=S   seconds to wait for one batch's results (default 300)\n"
         "  --help              this text\n";
}

}  // namespace Scan
}  // namespace Vx
