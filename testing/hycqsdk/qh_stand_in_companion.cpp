// Stand-in for the 360 component's companion cloudcom2.dll. The engine hub only verifies its
// signature and never loads it; the stand-in exists so that tests can sign it, leave it unsigned
// or leave it out.
#include <windows.h>

#include <cstdint>

extern "C" __declspec(dllexport) uint32_t __cdecl CloudComVersion() { return 1; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
