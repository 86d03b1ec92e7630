// The scan command's command line: arguments of any units, split at 0 units. Parsing either fails
// with a reason or gives options within their documented ranges, and every argument it did not
// take as an option or a value is a path, in order.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/scan/scan_options.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring units(size / 2, L'\0');
  if (!units.empty()) std::memcpy(&units[0], data, units.size() * 2);
  std::vector<std::wstring> arguments;
  size_t start = 0;
  while (start < units.size()) {
    size_t stop = units.find(L'\0', start);
    if (stop == std::wstring::npos) stop = units.size();
    arguments.push_back(units.substr(start, stop - start));
    start = stop + 1;
  }
  Vx::Scan::ScanOptions options;
  std::string error;
  const bool ok = Vx::Scan::ParseOptions(arguments, &options, &error);
  if (!ok) {
    // The reason quotes the argument it refuses, line breaks and all: only its presence is checked.
    VX_FUZZ_CHECK(!error.empty(), "a refusal gives a reason");
    return 0;
  }
  VX_FUZZ_CHECK(options.batchSize >= 1 && options.batchSize <= Vx::Scan::kMaxBatchSize, "batch size in range");
  VX_FUZZ_CHECK(options.batchTimeoutSeconds >= 1 && options.batchTimeoutSeconds <= 86400, "batch time-out in range");
  VX_FUZZ_CHECK(options.engineMask != 0 && (options.engineMask & ~7u) == 0, "engine mask");
  VX_FUZZ_CHECK(!options.paths.empty() || options.help || options.version || !options.fileLists.empty(),
                "accepted without a path");
  VX_FUZZ_CHECK(options.paths.size() <= arguments.size(), "more paths than arguments");
  // Every path is one of the arguments, in their order.
  size_t at = 0;
  for (const std::wstring& path : options.paths) {
    while (at < arguments.size() && arguments[at] != path) ++at;
    VX_FUZZ_CHECK(at < arguments.size(), "a path that is no argument");
    ++at;
  }
  uint64_t bytes = 0;
  if (!options.excludes.empty()) Vx::Scan::ParseSize(options.excludes.front(), &bytes);
  return 0;
}
