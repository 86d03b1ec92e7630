// A companion library that an engine library imports by name from its own folder.
#include <windows.h>

extern "C" __declspec(dllexport) int TrustCompanionValue() { return 0xC0DE; }
