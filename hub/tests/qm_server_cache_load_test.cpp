// How the COM server cache loads a server: by the path it was given, never by the lower-cased form
// it keeps for comparing paths.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "hub/tencent/com_server_cache.h"
#include "testing/qmscan/qm_stand_in_fixture.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"

namespace {

using Vx::Testing::Qm::Copy;
using Vx::Testing::Qm::QmEngineDirectory;
using Vx::VxComServerCache;

// The Unix name of a path, from Wine's own export; empty elsewhere.
std::string UnixName(const std::wstring& path) {
  using UnixNameFn = char*(CDECL*)(const wchar_t*);
  auto unixName =
      Vx::VxGetFunction<UnixNameFn>(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  char* name = unixName ? unixName(path.c_str()) : nullptr;
  if (!name) return std::string();
  std::string result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Copies `source` to `target` from outside Wine, which inside Wine would open the existing file
// whose name differs only in case; waits for the copy's marker file.
bool CopyFromOutside(const std::wstring& source, const std::wstring& target,
                     const std::wstring& marker) {
  const std::string from = UnixName(source);
  const std::string directory = UnixName(target.substr(0, target.rfind(L'\\') + 1));
  const std::string markerDirectory = UnixName(marker.substr(0, marker.rfind(L'\\') + 1));
  if (from.empty() || directory.empty() || markerDirectory.empty()) return false;
  const std::wstring to = Widen(directory) + L"/" + target.substr(target.rfind(L'\\') + 1);
  const std::wstring done = Widen(markerDirectory) + L"/" + marker.substr(marker.rfind(L'\\') + 1);
  std::wstring command = L"/bin/sh -c \"cp '" + Widen(from) + L"' '" + to + L"' && touch '" + done +
                         L"'\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return false;
  }
  Vx::VxUniqueHandle process(started.hProcess);
  Vx::VxUniqueHandle thread(started.hThread);
  for (int waited = 0; waited < 30000; waited += 5) {
    if (::GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(5);
  }
  return false;
}

// Where names differing only in case are two files, a planted "qmscan.dll" beside the checked
// "QmScan.dll" is not the one that loads.
TEST(QmServerCacheLoad, LoadsTheFileNamedNotALowerCasedSibling) {
  QmEngineDirectory directory(Copy::kSignedQm);
  ASSERT_TRUE(directory.Ready());
  ASSERT_TRUE(CopyFromOutside(Vx::Testing::ProgramFolder() + L"planted_library.dll",
                              directory.Path() + L"qmscan.dll", directory.Path() + L"copied"));
  HMODULE module = VxComServerCache::Load(directory.EnginePath().c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Vx::Testing::ModulePath(module), directory.EnginePath());
  VxComServerCache::Release(module);
  VxComServerCache::Sweep();
}

}  // namespace
