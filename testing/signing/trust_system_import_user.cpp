// A library that imports a system library by name (msimg32.dll), as vendor engines import theirs:
// the loader must bind that name to the system folder's copy even where a copy lies beside it.
#include <windows.h>

extern "C" __declspec(dllexport) int TrustFixtureMark() {
  // Never called with a device context: the import is what matters, not the drawing.
  return ::AlphaBlend(nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, BLENDFUNCTION{}) ? 0x5158 : 0x5157;
}
