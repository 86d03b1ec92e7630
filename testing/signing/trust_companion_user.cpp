// An engine library that imports its companion (trust_companion.dll) statically, as vendor engines
// import theirs: it loads only where the loader finds the companion beside it.
#include <windows.h>

extern "C" __declspec(dllimport) int TrustCompanionValue();

extern "C" __declspec(dllexport) int TrustFixtureMark() { return TrustCompanionValue(); }
