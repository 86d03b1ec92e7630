/*
 * Reads path lists and translates paths between their Windows and Linux forms. A list file is
 * opened and then handed to the same reader that takes any open handle; the reader loads all bytes
 * before it splits them, so a failed read adds no paths. The translators look up Wine's exports
 * once, on first use; without them one returns its input and the other an empty string.
 */
#include "tools/scan/path_sources.h"

#include <memory>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

// Wine hands both translations back in the process heap.
struct ProcessHeapFree {
  void operator()(void* block) const { ::HeapFree(::GetProcessHeap(), 0, block); }
};
using HeapText = std::unique_ptr<char, ProcessHeapFree>;
using HeapWideText = std::unique_ptr<wchar_t, ProcessHeapFree>;

using ToUnixFn = char*(__cdecl*)(const wchar_t*);
using ToDosFn = wchar_t*(__cdecl*)(const char*);

// Wine's own exports that translate between Windows and Unix paths; absent on Windows.
template <typename Function>
Function WineExport(const char* name) {
  return VxGetFunction<Function>(::GetModuleHandleW(L"kernel32.dll"), name);
}

// 256 MiB (268435456 bytes) bounds the memory a list can take; a list of exactly this size still
// passes.
constexpr size_t kMaxListBytes = size_t(256) << 20;

}  // namespace

bool ReadPathLines(HANDLE file, std::vector<std::wstring>* paths, DWORD* error) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) {
      const DWORD code = ::GetLastError();
      // A pipe whose writer has closed ends with an error code rather than a read of zero bytes,
      // so both endings must count as success.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;  // the writer is done
      *error = code;
      return false;
    }
    if (read == 0) break;
    bytes.append(buffer, read);
    if (bytes.size() > kMaxListBytes) {
      *error = ERROR_FILE_TOO_LARGE;
      return false;
    }
  }
  // Splitting waits until here because a line, or a UTF-8 character in it, may straddle two reads.
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    // The last line needs no newline: `start` then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths->push_back(FromUtf8(line));
    start = end + 1;
  }
  return true;
}

bool ReadPathListFile(const std::wstring& path, std::vector<std::wstring>* paths, DWORD* error) {
  VxUniqueFile file(::CreateFileW(ExtendedPath(FullPath(path)).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.IsValid()) {
    *error = ::GetLastError();
    return false;
  }
  return ReadPathLines(file.Get(), paths, error);
}

std::wstring FromUnixPath(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return path;
  static const ToDosFn toDos = WineExport<ToDosFn>("wine_get_dos_file_name");
  if (!toDos) return path;
  HeapWideText dos(toDos(ToUtf8(path).c_str()));
  return dos ? std::wstring(dos.get()) : path;
}

std::wstring ToUnixPath(const std::wstring& path) {
  static const ToUnixFn toUnix = WineExport<ToUnixFn>("wine_get_unix_file_name");
  if (!toUnix) return std::wstring();
  HeapText unix(toUnix(path.c_str()));
  return unix ? FromUtf8(unix.get()) : std::wstring();
}

}  // namespace Scan
}  // namespace Vx
