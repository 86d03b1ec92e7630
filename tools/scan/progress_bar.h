// The progress bar that the scan command draws on standard error while it hashes files and waits
// for verdicts. The line is redrawn in place ("\r") at most five times a second and only once the
// run has lasted a second, so short runs print nothing; `Finish` wipes it so the table or summary
// that follows starts on a clean line.
//
//   ProgressBar bar(stderrHandle, enabled);
//   bar.Update({filesDone, filesTotal, bytesDone, bytesTotal});
//   bar.Finish();
//
// Single-threaded: one scan run owns the bar.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Vx {
namespace Scan {

struct Progress {
  uint32_t filesDone = 0;   // files with a final status
  uint32_t filesTotal = 0;
  uint64_t bytesDone = 0;   // bytes hashed
  uint64_t bytesTotal = 0;
};

// The bar's text, without "\r", exactly `width` characters:
//   "[#########...........]  42%  421/1000 files  1.2/3.0 GiB"
std::string RenderProgress(const Progress& progress, size_t width);

class ProgressBar {
 public:
  ProgressBar(HANDLE output, bool enabled);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(const Progress& progress);
  void Finish();

 private:
  void Write(const std::string& text);

  HANDLE output_;  // weak: the process's standard error
  bool enabled_;
  bool drawn_ = false;
  ULONGLONG startTick_;
  ULONGLONG lastDrawTick_ = 0;
};

// True when `handle` is a terminal (a character device), where a redrawn line makes sense.
bool IsTerminal(HANDLE handle);

}  // namespace Scan
}  // namespace Vx
