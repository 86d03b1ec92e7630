/*
 * Loops over WriteFile until the whole text is out; the first failure is latched, so later calls
 * return false without writing.
 */
#include "tools/scan/console_output.h"

namespace Vx {
namespace Scan {

bool ConsoleOutput::Write(const std::string& text) {
  if (failed_ || !handle_ || handle_ == INVALID_HANDLE_VALUE) return false;
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD part = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
    // Zero bytes written counts as failure, or the loop could spin.
    if (!::WriteFile(handle_, at, part, &written, nullptr) || written == 0) {
      failed_ = true;
      return false;
    }
    at += written;
    left -= written;
  }
  return true;
}

}  // namespace Scan
}  // namespace Vx
