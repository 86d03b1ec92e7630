// Text helpers of the scan command: UTF-16 to UTF-8, Win32 error messages, full and long paths.
// Pure functions; safe on any thread.
#pragma once

#include <windows.h>

#include <string>

namespace Vx {
namespace Scan {

// UTF-8 of `text`; unpaired surrogates become U+FFFD.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// The system's message for a Win32 error, without the trailing full stop and line break, followed
// by the code: "Access denied (error 5)".
std::string ErrorText(DWORD error);

// The absolute form of `path` (GetFullPathNameW); `path` itself when that fails.
std::wstring FullPath(const std::wstring& path);

// `path` in the form that lifts the MAX_PATH limit of the file functions ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), for absolute paths long enough to need it; otherwise unchanged.
std::wstring ExtendedPath(const std::wstring& fullPath);

}  // namespace Scan
}  // namespace Vx
