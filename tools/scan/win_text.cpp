/*
 * Turns Windows error codes into words and carries paths between the forms that Win32, the "\\?\"
 * prefix and Wine use. A path is first made absolute by FullPath and then prefixed by
 * ExtendedPath, which adds no prefix to a relative one. Under Wine, WineNativeFolder goes through
 * the Unix path instead, for folders holding names that IsPortableName rejects. The functions
 * report failure by what they return: an empty string, the path as given, or false. The one thing
 * kept between calls is the looked-up address of Wine's export.
 */
#include "tools/scan/win_text.h"

#include <cstdio>
#include <vector>

#include "foundation/get_function.h"

namespace Vx {
namespace Scan {
namespace {

// ERROR_NO_SUCH_DEVICE, which the headers here leave out: what Wine reports for a socket.
constexpr DWORD kErrorNoSuchDevice = 433;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring SystemFullPath(const std::wstring& path) {
  // Asked with no buffer, the call returns the size including the terminating null; the second
  // call returns the length without it.
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::vector<wchar_t> buffer(needed + 1);
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed + 1, buffer.data(), nullptr);
  // The current folder can change between the two calls. A result that no longer fits comes back
  // as a larger required size, which must not be used as a length into the buffer.
  if (length == 0 || length > needed) return path;
  return std::wstring(buffer.data(), length);
}

// Null means there are no words here, and ErrorText then asks the system.
const char* OwnWords(DWORD error) {
  switch (error) {
    case kErrorNotRegularFile: return "not a regular file (a device, pipe or socket); nothing was read";
    case kErrorNotListedFile: return "its name opens another object than the file listed in its folder";
    case kErrorChangedWhileRead: return "it changed while it was read, so its digest would not be its content";
    case kErrorNameNotOpenable: return "its name cannot be opened on this system";
    case kErrorDanglingLink: return "a symbolic link to nothing: what it names is not there";
    case kErrorLinkLoop: return "a loop of symbolic links: following them leads back to the start";
    case kErrorFolderLink: return "a link to a folder, not followed: that folder is scanned where it is";
    case kErrorNoSuchDevice: return "not a regular file (a socket or a device without a driver); nothing was read";
    case ERROR_FILE_NOT_FOUND: return "it is not there";
    case ERROR_PATH_NOT_FOUND: return "its folder is not there";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION: return "another program holds it open without sharing it";
    case ERROR_LOCK_VIOLATION: return "another program has locked part of it";
    case ERROR_INVALID_NAME: return "its name is not valid here";
    case ERROR_FILENAME_EXCED_RANGE: return "its name or path is too long for the system to open";
    case ERROR_CANT_ACCESS_FILE: return "the system cannot open it";
    // What Wine reports for a read the kernel fails with an input/output error, as a process's
    // memory under /proc does at the addresses it has not mapped.
    case ERROR_NOT_READY: return "the system could not read it (an input/output error; a process's memory reads so)";
    case ERROR_CRC: return "a read error on its device";
    case ERROR_IO_DEVICE: return "an input/output error on its device";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "not enough memory to read it";
    case ERROR_PROC_NOT_FOUND: return "the MD5 functions are not available";
    case ERROR_DIRECTORY: return "it is not a folder";
    default: return nullptr;
  }
}

using UnixNameFunction = char*(CDECL*)(LPCWSTR);

// Wine's own export that maps a Windows path to its Unix path; absent on Windows.
UnixNameFunction WineUnixName() {
  // Looked up once, on the first call; a null result is kept too, so on Windows the search is not
  // repeated.
  static const UnixNameFunction function =
      VxGetFunction<UnixNameFunction>(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  return function;
}

}  // namespace

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  // With an explicit length no terminator is counted or written, so the string is sized exactly
  // and embedded nulls survive.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &out[0], bytes, nullptr, nullptr);
  return out;
}

// Bytes that are not valid UTF-8 become U+FFFD instead of failing the call, so the result need not
// convert back to the same bytes.
std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int chars = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (chars <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(chars), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &out[0], chars);
  return out;
}

std::string ErrorText(DWORD error) {
  if (const char* words = OwnWords(error)) return words;
  wchar_t buffer[512];
  // Inserts are ignored because no arguments are passed for them. On failure the length is 0,
  // which leaves the message empty and leads to the numeric text below.
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, buffer, static_cast<DWORD>(sizeof(buffer) / sizeof(buffer[0])), nullptr);
  std::wstring message(buffer, length);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  if (!message.empty()) return ToUtf8(message);
  char code[40];
  std::snprintf(code, sizeof(code), "Windows error %lu", static_cast<unsigned long>(error));
  return code;
}

std::wstring FullPath(const std::wstring& path) {
  if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0) return path;
  size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  const std::wstring leaf = path.substr(cut);
  // "C:name" is relative to a drive's own current folder: only the system can resolve that.
  const bool plainLeaf = !leaf.empty() && leaf != L"." && leaf != L".." && leaf.find(L':') == std::wstring::npos;
  // An empty leaf (a trailing separator), "." and ".." have no name to preserve, so the system
  // resolves the whole path.
  if (!plainLeaf) return SystemFullPath(path);
  // Only the folder part goes through the system. For "sub\a." with current folder C:\w, "sub\"
  // becomes "C:\w\sub\" and "a." is appended with its dot intact.
  std::wstring parent = cut == 0 ? std::wstring(L".") : path.substr(0, cut);
  parent = SystemFullPath(parent);
  if (parent.empty()) return path;
  // A drive root already ends in a separator, while "." resolves to a folder without one.
  if (!IsSeparator(parent.back())) parent += L'\\';
  return parent + leaf;
}

std::wstring ExtendedPath(const std::wstring& fullPath) {
  // Must come before the UNC test, since these prefixes also begin with two backslashes. On a
  // shorter path compare just uses what is there.
  if (fullPath.compare(0, 4, L"\\\\?\\") == 0 || fullPath.compare(0, 4, L"\\\\.\\") == 0) return fullPath;
  if (fullPath.size() >= 3 && fullPath[1] == L':' && IsSeparator(fullPath[2])) return L"\\\\?\\" + fullPath;
  // Both leading backslashes are dropped: "\\server\share\f" becomes "\\?\UNC\server\share\f".
  if (fullPath.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + fullPath.substr(2);
  return fullPath;
}

bool IsPortableName(const std::wstring& name) {
  if (name.empty()) return false;
  for (wchar_t c : name) {
    // This also catches an embedded null, which would cut the name short wherever it is passed as
    // a C string.
    if (c < 32) return false;
    switch (c) {
      case L'<': case L'>': case L':': case L'"': case L'/': case L'\\': case L'|': case L'?': case L'*':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool WineNativeFolder(const std::wstring& openPath, std::wstring* nativeFolder) {
  const UnixNameFunction unixName = WineUnixName();
  if (!unixName) return false;
  char* unixPath = unixName(openPath.c_str());
  if (!unixPath) return false;
  // Copied before the buffer is released: Wine allocates it on the process heap and the caller has
  // to free it there.
  std::wstring path = FromUtf8(unixPath);
  ::HeapFree(::GetProcessHeap(), 0, unixPath);
  // A Unix name holding a backslash cannot be written in a Windows path of any form.
  if (path.empty() || path[0] != L'/' || path.find(L'\\') != std::wstring::npos) return false;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  *nativeFolder = L"\\\\?\\unix" + path;
  return true;
}

}  // namespace Scan
}  // namespace Vx
