// How the 360 component's answer for one record becomes the item's qhVerdict and qhThreatName.
// Pure functions; callable from any thread.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstdint>

#include "foundation/bounded_name.h"
#include "hub/scan_item.h"

namespace Vx {

// Result type 0 carries no level; 1 to 5 are the component's levels; any other value, negative ones
// included, is taken as the lowest verdict level.
constexpr uint32_t QhVerdictFromResultType(int32_t resultType) {
  switch (resultType) {
    case 0: return kVerdictNone;
    case 1: return kVerdictClean;
    case 2: return kVerdictGrey;
    case 3: return kVerdictSuspicious;
    case 4: return kVerdictSuspicious;
    case 5: return kVerdictMalicious;
    default: return kVerdictClean;
  }
}

// Copies a component string into a threat-name field: at most 31 characters, never past the
// string's own length or its first NUL, never ending in half a surrogate pair, always terminated.
// A null string gives an empty name.
inline void CopyQhThreatName(BSTR name, wchar_t (&out)[kThreatNameChars]) {
  CopyBoundedName(name, name ? ::SysStringLen(name) : 0, out);
}

}  // namespace Vx
