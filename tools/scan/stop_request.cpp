#include "tools/scan/stop_request.h"

#include <windows.h>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Scan {
namespace {

volatile LONG g_raised = 0;
volatile LONG g_event = CTRL_C_EVENT;

// The job's note: at most a few bytes of the named file, nothing when there is none.
std::string ReadStopNote() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"VX_SCAN_STOP_CAUSE", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string();
  VxUniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return std::string();
  char buffer[16];
  DWORD read = 0;
  if (!::ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr)) return std::string();
  return std::string(buffer, read);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // The first event is the one told.
      if (!StopRequest::Raised()) ::InterlockedExchange(&g_event, static_cast<LONG>(event));
      StopRequest::Raise();
      // Handled: the scan ends itself, in order, instead of the process being ended here.
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool StopRequest::Install() { return ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE; }

bool StopRequest::Raised() { return ::InterlockedCompareExchange(&g_raised, 0, 0) != 0; }

void StopRequest::Raise() { ::InterlockedExchange(&g_raised, 1); }

std::string StopRequest::Cause() {
  return StopCauseWords(ReadStopNote(), static_cast<DWORD>(::InterlockedCompareExchange(&g_event, 0, 0)));
}

std::string StopCauseWords(const std::string& note, DWORD event) {
  std::string signal = note;
  while (!signal.empty() && (signal.back() == '\n' || signal.back() == '\r')) signal.pop_back();
  if (signal == "SIGTERM" || signal == "SIGHUP") return signal;
  if (signal == "SIGINT") return "Ctrl-C";
  switch (event) {
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "its console was closed";
    default:
      return "Ctrl-C";
  }
}

}  // namespace Scan
}  // namespace Vx
