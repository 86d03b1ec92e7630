#include <windows.h>

#include "hub/hub_module.h"

// The engine hub does no work at attach or detach beyond remembering its own module handle: the
// engine context is created by InitQuery and ended by UninitQuery, outside the loader lock.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Vx::SetHubModule(instance);
  if (reason == DLL_PROCESS_DETACH) Vx::SetHubModule(nullptr);
  return TRUE;
}
