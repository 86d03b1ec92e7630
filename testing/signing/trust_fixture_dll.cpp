// A minimal library whose signed, tampered and unsigned copies are the trust checker's fixtures.
// Its one export lets a test prove that the copy it checked is the copy that was loaded.
#include <windows.h>

extern "C" __declspec(dllexport) int TrustFixtureMark() { return 0x5EED; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
