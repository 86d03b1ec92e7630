// The person's request to stop the scan: Ctrl-C, Ctrl-Break or a closed console, taken by a
// console control handler. The scan run polls it between files and while a batch is out, and then
// ends in order: the host is stopped, what was scanned so far is printed with the summary.
//
//   StopRequest::Install();          // once, at the start of the program
//   if (StopRequest::Raised()) ...   // any thread
//
// The flag is one interlocked word; the handler runs on a thread the system makes for it.
#pragma once

namespace Vx {
namespace Scan {

class StopRequest {
 public:
  // Installs the console control handler. False when the system refused it.
  static bool Install();
  static bool Raised();
  static void Raise();
};

}  // namespace Scan
}  // namespace Vx
