// Nubrel.dll's entry point. The library starts no thread and touches no network until the first
// lookup, so attaching and detaching need nothing.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
