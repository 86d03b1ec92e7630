// How an engine's threat name becomes the 31-unit name field of a ScanItem. Pure; any thread.
#pragma once

#include <cstddef>

#include "hub/scan_item.h"

namespace Vx {

// Copies at most 31 UTF-16 units of `name`, never past `available` units or its first NUL, and
// terminates the field. A copy that would end in the first half of a surrogate pair (the second
// half cut off, or missing in the engine's string) ends before it: every peer that converts the
// name would otherwise meet a broken string. A null name gives an empty field.
inline void CopyThreatName(const wchar_t* name, size_t available, wchar_t (&out)[kThreatNameChars]) {
  size_t length = 0;
  if (name) {
    while (length < kThreatNameChars - 1 && length < available && name[length] != L'\0') {
      out[length] = name[length];
      ++length;
    }
  }
  if (length > 0 && out[length - 1] >= 0xD800 && out[length - 1] <= 0xDBFF) --length;
  out[length] = L'\0';
}

// The same for a NUL-terminated name.
inline void CopyThreatName(const wchar_t* name, wchar_t (&out)[kThreatNameChars]) {
  CopyThreatName(name, kThreatNameChars, out);
}

}  // namespace Vx
