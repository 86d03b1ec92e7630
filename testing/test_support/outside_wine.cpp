#include "testing/test_support/outside_wine.h"

#include <windows.h>

#include <cstring>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "testing/test_support/poll_until.h"

namespace Vx {
namespace Testing {
namespace {

constexpr DWORD kOutsideWaitMs = 30000;

// Runs `script` in a Unix shell and waits for it to create `marker`, which is then removed.
bool RunOutside(const std::wstring& script, const std::wstring& marker) {
  const std::wstring done = UnixName(marker);
  if (done.empty()) return false;
  if (!StartOutside(L"/bin/sh -c \"" + script + L" && touch '" + done + L"'\"")) return false;
  const bool ran = PollUntilPathExists(marker, kOutsideWaitMs);
  ::DeleteFileW(marker.c_str());
  return ran;
}

}  // namespace

bool StartOutside(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return false;
  }
  // Wine's handles for a Unix program name no process to wait on; they are only closed.
  Vx::VxUniqueHandle process(started.hProcess);
  Vx::VxUniqueHandle thread(started.hThread);
  return true;
}

std::wstring UnixName(const std::wstring& path) {
  using UnixNameFn = char*(CDECL*)(const wchar_t*);
  auto unixName =
      Vx::VxGetFunction<UnixNameFn>(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  char* name = unixName ? unixName(path.c_str()) : nullptr;
  if (!name) return std::wstring();
  std::wstring result(name, name + std::strlen(name));
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

bool ReplaceFromOutside(const std::wstring& source, const std::wstring& target) {
  static int serial = 0;
  const std::wstring from = UnixName(source);
  const std::wstring to = UnixName(target);
  if (from.empty() || to.empty()) return false;
  return RunOutside(L"cp '" + from + L"' '" + to + L".new' && mv '" + to + L".new' '" + to + L"'",
                    target + L".replaced" + std::to_wstring(++serial));
}

bool CopyFromOutsideAs(const std::wstring& source, const std::wstring& folder, const std::wstring& name) {
  static int serial = 0;
  const std::wstring from = UnixName(source);
  const std::wstring into = UnixName(folder);
  if (from.empty() || into.empty()) return false;
  return RunOutside(L"cp '" + from + L"' '" + into + L"/" + name + L"'",
                    folder + (folder.back() == L'\\' ? L"" : L"\\") + name + L".copied" +
                        std::to_wstring(++serial));
}

bool LinkFromOutside(const std::wstring& target, const std::wstring& link) {
  static int serial = 0;
  const std::wstring from = UnixName(target);
  const std::wstring at = UnixName(link);
  if (from.empty() || at.empty()) return false;
  return RunOutside(L"ln -s '" + from + L"' '" + at + L"'", link + L".linked" + std::to_wstring(++serial));
}

bool UnlinkFromOutside(const std::wstring& link) {
  static int serial = 0;
  const std::wstring at = UnixName(link);
  if (at.empty()) return false;
  return RunOutside(L"rm -f '" + at + L"'", link + L".unlinked" + std::to_wstring(++serial));
}

}  // namespace Testing
}  // namespace Vx
