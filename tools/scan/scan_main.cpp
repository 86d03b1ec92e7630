// The scan command: scan [options] PATH... (see scan_options.h). The process's exit status is the
// scanners' convention: 0 nothing found, 1 something flagged, 2 an error.
#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "tools/scan/console_output.h"
#include "tools/scan/reader_processes.h"
#include "tools/scan/scan_options.h"
#include "tools/scan/scan_run.h"
#include "tools/scan/stop_request.h"

int wmain(int argc, wchar_t** argv) {
  Vx::Scan::ConsoleOutput out(STD_OUTPUT_HANDLE);
  Vx::Scan::ConsoleOutput err(STD_ERROR_HANDLE);
  // Text goes out as UTF-8 bytes; a real console then shows it as such too.
  ::SetConsoleOutputCP(CP_UTF8);
  try {
    std::vector<std::wstring> arguments(argv + 1, argv + argc);
    // A reader process the scan started for itself (reader_processes.h), not a person's command.
    if (!arguments.empty() && arguments[0] == Vx::Scan::kDigestReaderSwitch) {
      return Vx::Scan::RunDigestReader(std::vector<std::wstring>(arguments.begin() + 1, arguments.end()));
    }
    Vx::Scan::ScanOptions options;
    std::string error;
    if (!Vx::Scan::ParseOptions(arguments, &options, &error)) {
      err.Write("scan: " + error + "\n" + Vx::Scan::UsageText());
      return 2;
    }
    if (options.help) {
      out.Write(Vx::Scan::UsageText());
      return 0;
    }
    if (options.version) {
      out.Write(Vx::Scan::VersionText());
      return 0;
    }
    Vx::Scan::StopRequest::Install();
    Vx::Scan::ScanRun run(options, &out, &err);
    return run.Execute();
  } catch (const std::exception& e) {
    err.Write(std::string("scan: stopped by an internal error: ") + e.what() + "\n");
  } catch (...) {
    err.Write("scan: stopped by an internal error\n");
  }
  return 2;
}
