// Loads a system library that the system binds by name (wintrust.dll, crypt32.dll, wininet.dll,
// Cryptdll.dll) from the system directory only, never from the application or current directory,
// so a planted copy beside a program is never picked up.
#pragma once

#include <windows.h>

namespace Vx {

// The module, or null (GetLastError tells why). The caller owns one reference to the module.
HMODULE LoadSystemLibrary(const wchar_t* fileName);

// The same load, then pinned: the module stays loaded for the life of the process whatever
// FreeLibrary anyone calls, so addresses and handles taken from it never dangle. The caller owns no
// reference and frees nothing. Null when the load or the pin failed (GetLastError tells why); a
// failed pin leaves no reference behind.
HMODULE LoadPinnedSystemLibrary(const wchar_t* fileName);

}  // namespace Vx
