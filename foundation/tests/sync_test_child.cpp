// Second process for the synchronisation tests: sync_test_child.exe MODE NAME
//   event-existed  creates the event NAME, signals it; exit 2 if it already existed, else 0
//   mutex-state    creates the mutex NAME; exit with its creation state
//   mutex-try      exit 1 if the mutex NAME could be taken at once, else 0
//   mutex-abandon  takes the mutex NAME and exits while holding it
#include <windows.h>

#include <cwchar>

#include "foundation/event.h"
#include "foundation/mutex.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 100;
  const wchar_t* mode = argv[1];
  const wchar_t* name = argv[2];
  if (std::wcscmp(mode, L"event-existed") == 0) {
    Vx::VxEvent event;
    if (!event.Create(name, false, false)) return 101;
    event.Set();
    return event.AlreadyExisted() ? 2 : 0;
  }
  Vx::VxMutex mutex;
  mutex.Create(name);
  if (std::wcscmp(mode, L"mutex-state") == 0) return mutex.CreationStateValue();
  if (std::wcscmp(mode, L"mutex-try") == 0) {
    if (!mutex.Lock(0)) return 0;
    mutex.Unlock();
    return 1;
  }
  if (std::wcscmp(mode, L"mutex-abandon") == 0) {
    mutex.Lock(INFINITE);
    ::ExitProcess(0);
  }
  return 102;
}
