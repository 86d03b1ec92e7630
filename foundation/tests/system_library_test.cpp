// Libraries bound by name come from the system directory only: a copy planted beside the program,
// with a native-first load order for that program, is neither loaded nor run.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "foundation/system_library.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"

namespace {

// Wine's per-program override of one library's load order (a child does not take
// WINEDLLOVERRIDES from its parent's environment block); removed again by the destructor.
class NativeFirstScope {
 public:
  NativeFirstScope(const std::wstring& program, const wchar_t* library)
      : key_(L"Software\\Wine\\AppDefaults\\" + program) {
    HKEY overrides = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\DllOverrides").c_str(), 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, &overrides, nullptr) != ERROR_SUCCESS) {
      return;
    }
    const wchar_t order[] = L"native,builtin";
    set_ = ::RegSetValueExW(overrides, library, 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                            sizeof(order)) == ERROR_SUCCESS;
    ::RegCloseKey(overrides);
  }
  ~NativeFirstScope() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  bool Set() const { return set_; }

 private:
  std::wstring key_;
  bool set_ = false;
};

TEST(SystemLibrary, APlantedCopyBesideTheProgramIsNeverTheOneLoaded) {
  Vx::Testing::ScratchDirectory directory(Vx::Testing::TempDirectory(), L"vx-syslib-");
  ASSERT_TRUE(directory.Ready());
  const std::wstring program =
      L"SystemLibraryChild" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(directory.CopyIn(Vx::Testing::ProgramFolder() + L"system_library_child.exe",
                               program.c_str()));
  ASSERT_TRUE(directory.CopyIn(Vx::Testing::ProgramFolder() + L"planted_library.dll",
                               L"cryptdll.dll"));
  const std::wstring eventName =
      L"VxSystemLibraryPlanted-" + std::to_wstring(::GetCurrentProcessId());
  Vx::VxUniqueHandle ran(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(ran.IsValid());
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VX_PLANTED_EVENT", eventName.c_str()));
  NativeFirstScope nativeFirst(program, L"cryptdll");
  ASSERT_TRUE(nativeFirst.Set());

  const std::wstring path = directory.Path() + program;
  // The plain load, and the load that pins what it loaded.
  for (const wchar_t* mode : {L"", L" pinned"}) {
    std::wstring commandLine = L"\"" + path + L"\" cryptdll.dll" + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                 directory.Path().c_str(), &startup, &started));
    Vx::VxUniqueHandle process(started.hProcess);
    Vx::VxUniqueHandle thread(started.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u) << "0: the system directory's copy; 1: another; 2: none" << mode;
    EXPECT_EQ(::WaitForSingleObject(ran.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the planted copy's start-up code ran" << mode;
  }
  ::SetEnvironmentVariableW(L"VX_PLANTED_EVENT", nullptr);
}

TEST(SystemLibrary, APinnedLibraryOutlivesEveryFreeLibrary) {
  // Nothing else in this program loads cryptdll.dll: the pin alone keeps it.
  const HMODULE pinned = Vx::LoadPinnedSystemLibrary(L"cryptdll.dll");
  ASSERT_NE(pinned, nullptr);
  {
    Vx::VxUniqueModule another(Vx::LoadSystemLibrary(L"cryptdll.dll"));
    EXPECT_EQ(another.Get(), pinned);
  }
  // One more given back than anyone took.
  ::FreeLibrary(pinned);
  EXPECT_EQ(::GetModuleHandleW(L"cryptdll.dll"), pinned);

  EXPECT_EQ(Vx::LoadPinnedSystemLibrary(L"vx_no_such_library.dll"), nullptr);
}

}  // namespace
