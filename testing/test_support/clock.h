// The one clock of the tests and benchmark programs: seconds from the performance counter, for
// measuring how long something took (never for asserting a speed). Header-only; any thread.
#pragma once

#include <windows.h>

namespace Vx {
namespace Testing {

inline double NowSeconds() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace Testing
}  // namespace Vx
