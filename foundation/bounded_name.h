// How a name from an engine or the cloud becomes a fixed, NUL-terminated UTF-16 field of N units
// (the 32-unit threat-name fields of the records between host, hub and cloud client). Pure; any
// thread.
//
//   wchar_t field[32];
//   Vx::CopyBoundedName(name, nameLength, field);   // at most 31 units and a terminator
#pragma once

#include <cstddef>

namespace Vx {

// Copies at most N - 1 UTF-16 units of `name`, never past `available` units or its first NUL, and
// terminates the field; the units after the terminator are left as they are. A copy that would end
// in the first half of a surrogate pair (the second half cut off, or missing in the source) ends
// before it: every peer that converts the name would otherwise meet a broken string. A null name
// gives an empty field.
template <size_t N>
void CopyBoundedName(const wchar_t* name, size_t available, wchar_t (&out)[N]) {
  static_assert(N > 0, "a name field holds at least its terminator");
  size_t length = 0;
  if (name) {
    while (length < N - 1 && length < available && name[length] != L'\0') {
      out[length] = name[length];
      ++length;
    }
  }
  if (length > 0 && out[length - 1] >= 0xD800 && out[length - 1] <= 0xDBFF) --length;
  out[length] = L'\0';
}

// The same for a NUL-terminated name.
template <size_t N>
void CopyBoundedName(const wchar_t* name, wchar_t (&out)[N]) {
  CopyBoundedName(name, N, out);
}

}  // namespace Vx
