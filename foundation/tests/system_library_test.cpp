// Libraries bound by name come from the system directory only: a copy planted beside the program,
// with a native-first load order for that program, is neither loaded nor run.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "foundation/system_library.h"
#include "testing/test_support/planted_library.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"

namespace {

TEST(SystemLibrary, APlantedCopyBesideTheProgramIsNeverTheOneLoaded) {
  const std::wstring program =
      L"SystemLibraryChild" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  Vx::Testing::PlantedLibrary planted(L"vx-syslib-", Vx::Testing::ProgramFolder() + L"system_library_child.exe",
                                      program, L"cryptdll");
  ASSERT_TRUE(planted.Ready()) << planted.Failure();

  const std::wstring path = planted.ProgramPath();
  // The plain load, and the load that pins what it loaded.
  for (const wchar_t* mode : {L"", L" pinned"}) {
    std::wstring commandLine = L"\"" + path + L"\" cryptdll.dll" + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                 planted.Folder().c_str(), &startup, &started));
    Vx::VxUniqueHandle process(started.hProcess);
    Vx::VxUniqueHandle thread(started.hThread);
    ASSERT_EQ(::WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    ::GetExitCodeProcess(process.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u) << "0: the system directory's copy; 1: another; 2: none" << mode;
    EXPECT_EQ(::WaitForSingleObject(planted.RanEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the planted copy's start-up code ran" << mode;
  }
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
