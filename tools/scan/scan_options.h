// The scan command's command line (its text: tools/scan/usage.txt). Pure parsing: no file or
// process is touched; reading standard input for "-" and the --file-list files is the scan run's.
// Every option that takes a value takes it as --opt=VALUE or as --opt VALUE; "--" ends the
// options and every later argument is a path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vx {
namespace Scan {

enum class ProgressMode { kAuto, kAlways, kNever };

struct ScanOptions {
  std::vector<std::wstring> paths;
  uint32_t engineMask = 0x7;
  uint32_t batchSize = 100;
  uint32_t batchTimeoutSeconds = 300;
  bool json = false;
  bool help = false;
  bool version = false;
  bool infectedOnly = false;  // list only flagged files and those that could not be scanned
  bool quiet = false;         // no file lines at all
  bool unixPaths = false;     // show Z:\ paths (Wine's Linux root) as Linux paths
  std::wstring logPath;       // empty: no log
  std::vector<std::wstring> excludes;   // name globs
  uint64_t maxFileSize = 0;             // 0: no limit
  std::vector<std::wstring> fileLists;  // files naming more paths
  ProgressMode progress = ProgressMode::kAuto;
  std::wstring hostPath;    // empty: beside the program
  std::wstring enginePath;  // empty: beside the program
};

constexpr uint32_t kMaxBatchSize = 10000;

// One option of the command line: its names, whether it takes a value and how it is applied.
// Adding an option is one row in OptionRows() and its lines in the usage text.
struct OptionRow {
  const wchar_t* name;       // "--name"
  const wchar_t* shortName;  // "-x", or null
  bool takesValue;           // as --name=VALUE or --name VALUE
  // Applies the option, with its value when it takes one (empty otherwise); false with a one-line
  // reason in `error` for a value it refuses.
  bool (*apply)(const OptionRow& row, const std::wstring& value, ScanOptions* options, std::string* error);
};

// Every option ParseOptions takes, in the order of the usage text.
const std::vector<OptionRow>& OptionRows();

// False with a one-line reason in `error` for an unknown option, a bad value or no path at all
// (unless --help or --version was given, or a --file-list names where the paths are).
bool ParseOptions(const std::vector<std::wstring>& arguments, ScanOptions* options, std::string* error);

std::string UsageText();
std::string VersionText();

// SIZE of --max-filesize: a decimal number with an optional K, M or G (KiB, MiB, GiB).
bool ParseSize(const std::wstring& text, uint64_t* bytes);

}  // namespace Scan
}  // namespace Vx
