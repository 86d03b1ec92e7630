#include "tools/scan/stop_request.h"

#include <windows.h>

namespace Vx {
namespace Scan {
namespace {

volatile LONG g_raised = 0;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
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

}  // namespace Scan
}  // namespace Vx
