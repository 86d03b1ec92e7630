// The scan command's command line. Pure parsing: no file or process is touched.
//
//   scan [options] PATH...
//     --engines=LIST       engines to ask, comma-separated: nd (own cloud), qm (Tencent), qh (360),
//                          or all (the default)
//     --batch-size=N       digests per batch sent to the host, 1 to 10000 (default 100)
//     --json               one JSON object per line instead of the table
//     --progress           always draw the progress bar on standard error
//     --no-progress        never draw it (by default it is drawn on a terminal for long runs)
//     --host=PATH          the scan host program (default: Corvane.exe beside this program)
//     --engine=PATH        the engine hub library (default: Tessark.dll beside this program)
//     --batch-timeout=S    seconds to wait for the results of one batch (default 300)
//     --help
//   "--" ends the options; every later argument is a path.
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
  ProgressMode progress = ProgressMode::kAuto;
  std::wstring hostPath;    // empty: beside the program
  std::wstring enginePath;  // empty: beside the program
};

constexpr uint32_t kMaxBatchSize = 10000;

// False with a one-line reason in `error` for an unknown option, a bad value or no path at all
// (unless --help was given).
bool ParseOptions(const std::vector<std::wstring>& arguments, ScanOptions* options, std::string* error);

std::string UsageText();

}  // namespace Scan
}  // namespace Vx
