/*
 * Draws a one-line progress display and wipes it again. Update decides by elapsed time whether a
 * draw is due, RenderProgress builds a line of fixed width, and Finish blanks that same width.
 * `drawn_` links them: a draw sets it and the wipe clears it, so the destructor can call Finish
 * again without writing twice.
 */
#include "tools/scan/progress_bar.h"

#include <cstdio>

namespace Vx {
namespace Scan {
namespace {

constexpr size_t kWidth = 78;
constexpr ULONGLONG kQuietMs = 1000;
constexpr ULONGLONG kRedrawMs = 200;

std::string Bytes(uint64_t value) {
  static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double scaled = static_cast<double>(value);
  int unit = 0;
  // Stops at TiB, the last unit, however large the value: 1536 gives "1.5 KiB", 2048 TiB stays
  // "2048.0 TiB".
  while (scaled >= 1024.0 && unit < 4) {
    scaled /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(value));
  } else {
    std::snprintf(text, sizeof(text), "%.1f %s", scaled, kUnits[unit]);
  }
  return text;
}

}  // namespace

std::string RenderProgress(const Progress& progress, size_t width) {
  // Files and bytes weigh equally, so one huge file still moves the bar while it is hashed.
  double fraction = 0;
  // One of 4 files and 3 of 4 bytes give 0.125 + 0.375, so 50%. A total of zero files counts as
  // that half done.
  if (progress.filesTotal > 0) fraction += 0.5 * progress.filesDone / progress.filesTotal;
  else fraction += 0.5;
  // Without bytes to hash, the share of files stands in for them, so a run of empty files still
  // reaches 100%.
  if (progress.bytesTotal > 0) fraction += 0.5 * static_cast<double>(progress.bytesDone) / progress.bytesTotal;
  else fraction += 0.5 * (progress.filesTotal ? static_cast<double>(progress.filesDone) / progress.filesTotal : 1.0);
  // The clamp keeps `filled` within `barWidth`; otherwise the unsigned subtraction below would
  // wrap round.
  if (fraction > 1) fraction = 1;
  if (fraction < 0) fraction = 0;

  char tail[96];
  std::snprintf(tail, sizeof(tail), " %3d%%  %u/%u files  %s", static_cast<int>(fraction * 100),
                progress.filesDone, progress.filesTotal, Bytes(progress.bytesDone).c_str());
  std::string text = tail;
  // The bar takes what is left of the line, at least "[]".
  const size_t barWidth = width > text.size() + 2 ? width - text.size() - 2 : 0;
  const size_t filled = static_cast<size_t>(fraction * barWidth);
  std::string bar = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "]";
  text = bar + text;
  if (text.size() > width) text.resize(width);
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

ProgressBar::ProgressBar(HANDLE output, bool enabled)
    : output_(output), enabled_(enabled && output && output != INVALID_HANDLE_VALUE),
      startTick_(::GetTickCount64()) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(const Progress& progress) {
  if (!enabled_) return;
  const ULONGLONG now = ::GetTickCount64();
  if (now - startTick_ < kQuietMs) return;
  // The update that completes the files skips the redraw limit, so the full bar is not held back.
  if (drawn_ && now - lastDrawTick_ < kRedrawMs && progress.filesDone != progress.filesTotal) return;
  lastDrawTick_ = now;
  drawn_ = true;
  Write("\r" + RenderProgress(progress, kWidth));
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  drawn_ = false;
  Write("\r" + std::string(kWidth, ' ') + "\r");
}

void ProgressBar::Write(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool IsTerminal(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return false;
  return ::GetFileType(handle) == FILE_TYPE_CHAR;
}

}  // namespace Scan
}  // namespace Vx
