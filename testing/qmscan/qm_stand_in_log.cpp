/*
 * Keeps the DLL-wide log text and two counters behind free functions. The text is read and changed
 * only under the lock in LogState, while the counters change through interlocked operations and
 * need no lock.
 */
#include "testing/qmscan/qm_stand_in_log.h"

#include <windows.h>

#include "foundation/critical_section.h"

namespace Vx {
namespace Testing {
namespace Qm {

namespace {

struct LogState {
  Vx::VxCriticalSection lock;
  std::wstring text;  // guarded by lock
};

// The state is allocated on first use and never deleted, so no static destructor can take it away
// from a caller that still logs during teardown.
LogState& Log() {
  static LogState* state = new LogState;  // lives as long as the DLL's image
  return *state;
}

volatile LONG g_liveObjects = 0;
volatile LONG g_serverLocks = 0;

}  // namespace

// Line and terminator go in under one lock, so lines from different threads cannot mix.
void AppendLog(const std::wstring& line) {
  LogState& log = Log();
  Vx::VxAutoLock guard(&log.lock);
  log.text += line;
  log.text += L'\n';
}

std::wstring ReadLog() {
  LogState& log = Log();
  Vx::VxAutoLock guard(&log.lock);
  return log.text;
}

void ClearLog() {
  LogState& log = Log();
  Vx::VxAutoLock guard(&log.lock);
  log.text.clear();
}

void ObjectCreated() { ::InterlockedIncrement(&g_liveObjects); }
void ObjectDestroyed() { ::InterlockedDecrement(&g_liveObjects); }
long LiveObjects() { return g_liveObjects; }
void LockServer(bool lock) {
  if (lock) {
    ::InterlockedIncrement(&g_serverLocks);
  } else {
    ::InterlockedDecrement(&g_serverLocks);
  }
}
long ServerLocks() { return g_serverLocks; }

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx
