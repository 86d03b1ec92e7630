// The person's request to stop the scan: Ctrl-C, Ctrl-Break or a closed console, taken by a
// console control handler. The scan run polls it between files and while a batch is out, and then
// ends in order: the host is stopped, what was scanned so far is printed with the summary.
//
//   StopRequest::Install();          // once, at the start of the program
//   if (StopRequest::Raised()) ...   // any thread
//
// The flag is one interlocked word; the handler runs on a thread the system makes for it.
//
// Cause() words what stopped it for the summary: the console event, or, when a Linux job runs the
// scan under Wine and passes every stop signal on as a Ctrl-C, the signal the job took, which it
// writes ("SIGTERM", "SIGHUP" or "SIGINT") into the file the environment variable
// VX_SCAN_STOP_CAUSE names before it passes the Ctrl-C on.
#pragma once

#include <windows.h>

#include <string>

namespace Vx {
namespace Scan {

class StopRequest {
 public:
  // Installs the console control handler. False when the system refused it.
  static bool Install();
  static bool Raised();
  static void Raise();
  static std::string Cause();
};

// The words for a stop: `note` is what the job wrote (empty when it wrote nothing), `event` the
// console event taken. Anything but a known signal name in the note is passed over.
std::string StopCauseWords(const std::string& note, DWORD event);

}  // namespace Scan
}  // namespace Vx
