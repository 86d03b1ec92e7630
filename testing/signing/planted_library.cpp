// A library that announces that its start-up code ran: planted under a name the platform or a
// program loads by name (uxtheme.dll, cryptdll.dll), it proves whether the planted copy was loaded.
// On attach it signals the event named by the environment variable VX_PLANTED_EVENT, if any. It also
// exports what the fixture engine links from its companion, so that, planted as that companion, an
// engine bound to it would load and run.
#include <windows.h>

extern "C" __declspec(dllexport) int TrustCompanionValue() { return 0xBAD; }

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t name[128];
  const DWORD length = ::GetEnvironmentVariableW(L"VX_PLANTED_EVENT", name, 128);
  if (length == 0 || length >= 128) return TRUE;
  HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
  if (event) {
    ::SetEvent(event);
    ::CloseHandle(event);
  }
  return TRUE;
}
