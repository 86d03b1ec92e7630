// Text helpers of the scan command: UTF-16 to UTF-8, reasons in words for the errors a scan meets,
// full, "\\?\" and Wine-native paths. Pure functions; safe on any thread.
#pragma once

#include <windows.h>

#include <string>

namespace Vx {
namespace Scan {

// The scan's own reasons, in the range that Win32 leaves to applications (bit 29).
constexpr DWORD kErrorNotRegularFile = 0x20000001;   // a device, pipe or socket behind the name
constexpr DWORD kErrorNotListedFile = 0x20000002;    // the name opened another object than listed
constexpr DWORD kErrorChangedWhileRead = 0x20000003; // size or times moved during the read
constexpr DWORD kErrorNameNotOpenable = 0x20000004;  // no form of the name opens it here
constexpr DWORD kErrorDanglingLink = 0x20000005;     // a symbolic link to nothing
constexpr DWORD kErrorLinkLoop = 0x20000006;         // symbolic links that lead back to themselves
constexpr DWORD kErrorFolderLink = 0x20000007;       // a link to a folder, which the walk does not follow

// UTF-8 of `text`; unpaired surrogates become U+FFFD.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// Why a file could not be read, in words for the person ("another program holds it open without
// sharing it"), for the scan's own reasons and the errors files meet; the system's message for
// other codes; "Windows error N" when there is none. The code itself is not part of the text.
std::string ErrorText(DWORD error);

// The absolute form of `path`. The last part is kept exactly as given (GetFullPathNameW would
// strip a trailing dot or space and turn a device-like name such as "nul.exe" into "\\.\nul");
// "\\?\" paths come back unchanged; `path` itself when the system cannot make it absolute.
std::wstring FullPath(const std::wstring& path);

// `path` (absolute) in the "\\?\" form ("\\?\C:\..." or "\\?\UNC\server\share\..."), which opens
// exactly the named object: no device names, no stripped dots or spaces, no MAX_PATH limit.
// Relative paths and paths already in that form come back unchanged.
std::wstring ExtendedPath(const std::wstring& fullPath);

// True when `name` is one path component that the Win32 name rules accept as it is: no control
// characters and none of < > : " / \ | ? *. Under Wine, Unix names that fail this are still there.
bool IsPortableName(const std::wstring& name);

// Under Wine, the "\\?\unix\..." form of the folder `openPath` (any form CreateFileW opens), in
// which names that Win32 rejects can be opened; false on Windows or when Wine cannot map it.
bool WineNativeFolder(const std::wstring& openPath, std::wstring* nativeFolder);

}  // namespace Scan
}  // namespace Vx
