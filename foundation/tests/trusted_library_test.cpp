// Checking and loading in one step: the very file that passed is the file that is mapped.
#include <gtest/gtest.h>

#include <string>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "foundation/tests/trust_test_support.h"
#include "foundation/trust_checker.h"
#include "foundation/trust_load_path.h"
#include "foundation/trusted_library.h"
#include "testing/test_support/outside_wine.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"
#include "vx_build_settings.h"

namespace {

using Vx::Testing::FixturePath;
using Vx::Testing::ScratchDirectory;
using Vx::Testing::TempDirectory;
using Vx::Testing::TrustSeam;

const wchar_t* const kMaker1 = Vx::Settings::kTrustedSignerNames[0];
const wchar_t* const kMaker2 = Vx::Settings::kTrustedSignerNames[1];

using MarkFn = int (*)();

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

int Mark(HMODULE module) {
  auto mark = Vx::VxGetFunction<MarkFn>(module, "TrustFixtureMark");
  return mark ? mark() : -1;
}

class TrustedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vx::VxTrustChecker::Instance()->ReleaseState();
    TrustSeam::Uninstall();
    TrustSeam::Install();
    Vx::VxTrustChecker::Instance();
  }
  void TearDown() override {
    Vx::VxTrustChecker::Instance()->ReleaseState();
    TrustSeam::Uninstall();
    ::SetCurrentDirectoryW(Vx::Testing::ProgramFolder().c_str());
  }
};

TEST_F(TrustedLibraryTest, LoadsTheCheckedFileFromItsAbsolutePath) {
  Vx::VxUniqueModule module = Vx::LoadTrustedLibrary(FixturePath(L"maker1.dll").c_str(), kMaker1);
  ASSERT_TRUE(module.IsValid()) << ::GetLastError();
  EXPECT_EQ(Mark(module.Get()), 0x5EED);
  EXPECT_TRUE(SamePath(Vx::Testing::ModulePath(module.Get()), FixturePath(L"maker1.dll")));

  // Relative names start in the reference directory (here the executable's).
  Vx::VxUniqueModule relative = Vx::LoadTrustedLibrary(L"trust_fixtures\\maker2.dll", kMaker2);
  ASSERT_TRUE(relative.IsValid());
  EXPECT_TRUE(SamePath(Vx::Testing::ModulePath(relative.Get()), FixturePath(L"maker2.dll")));
}

TEST_F(TrustedLibraryTest, RefusedOrMissingFilesAreNotLoaded) {
  ::SetLastError(0);
  Vx::VxUniqueModule other = Vx::LoadTrustedLibrary(FixturePath(L"other.dll").c_str(), kMaker1);
  EXPECT_FALSE(other.IsValid());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(TRUST_E_SUBJECT_NOT_TRUSTED));
  EXPECT_EQ(::GetModuleHandleW(FixturePath(L"other.dll").c_str()), nullptr);

  Vx::VxUniqueModule tampered =
      Vx::LoadTrustedLibrary(FixturePath(L"maker1_tampered.dll").c_str(), kMaker1);
  EXPECT_FALSE(tampered.IsValid());
  EXPECT_EQ(::GetModuleHandleW(FixturePath(L"maker1_tampered.dll").c_str()), nullptr);

  EXPECT_FALSE(Vx::LoadTrustedLibrary(FixturePath(L"missing.dll").c_str(), nullptr).IsValid());
  EXPECT_FALSE(Vx::LoadTrustedLibrary(nullptr, nullptr).IsValid());
  EXPECT_FALSE(Vx::LoadTrustedLibrary(std::wstring(521, L'a').c_str(), nullptr).IsValid());
}

// A bare name is resolved by the checker's rule, never through the DLL search order: with the
// reference set, "maker1.dll" means the executable's directory, where there is no such file,
// even though the current directory holds one.
TEST_F(TrustedLibraryTest, BareNameNeverGoesThroughTheSearchOrder) {
  ASSERT_TRUE(Vx::VxTrustChecker::Instance()->Check(FixturePath(L"unsigned.dll").c_str(), L"x") ==
              false);  // makes the executable the reference
  ASSERT_TRUE(::SetCurrentDirectoryW(Vx::Testing::FixtureDirectory().c_str()));
  Vx::VxUniqueModule module = Vx::LoadTrustedLibrary(L"maker1.dll", kMaker1);
  EXPECT_FALSE(module.IsValid());
  EXPECT_EQ(::GetModuleHandleW(L"maker1.dll"), nullptr);
}

// A name without an extension: the loader would append ".dll" and map a file nobody checked.
TEST_F(TrustedLibraryTest, NameWithoutExtensionIsRefused) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  const std::wstring bare = dir.CopyOver(FixturePath(L"maker1.dll"), L"Tessark");
  const std::wstring appended = dir.CopyOver(FixturePath(L"unsigned.dll"), L"Tessark.dll");
  for (const std::wstring& name : {bare, bare + L"."}) {
    Vx::VxUniqueModule module = Vx::LoadTrustedLibrary(name.c_str(), kMaker1);
    EXPECT_FALSE(module.IsValid());
    EXPECT_EQ(::GetModuleHandleW(appended.c_str()), nullptr);
  }
}

// An engine library that imports a companion from its own folder still loads: the library's
// folder is searched for its imports (and the system folder), though nothing is searched beside
// the program or in the current folder.
TEST_F(TrustedLibraryTest, EngineFindsItsCompanionInItsOwnFolder) {
  Vx::VxUniqueModule module =
      Vx::LoadTrustedLibrary(FixturePath(L"companion\\engine.dll").c_str(), kMaker1);
  ASSERT_TRUE(module.IsValid()) << ::GetLastError();
  EXPECT_EQ(Mark(module.Get()), 0xC0DE);
}

// What a signed engine links must pass the same check as the engine, before any of it runs: a
// companion beside it that is unsigned, signed by another name, missing, a planted library that
// announces its start-up code, or one whose name the engine would bind to another file already
// loaded, refuses the engine; nothing of the companion stays mapped and nothing unchecked runs.
TEST_F(TrustedLibraryTest, EngineWhoseCompanionFailsTheCheckIsNotLoaded) {
  const std::wstring planted = Vx::Testing::ProgramFolder() + L"planted_library.dll";
  struct Row {
    const char* label;
    std::wstring companion;  // copied beside the engine as trust_companion.dll; empty: none
  };
  const Row rows[] = {
      {"unsigned companion", FixturePath(L"companion_build\\trust_companion.dll")},
      {"companion signed by another name", FixturePath(L"companion_other\\trust_companion.dll")},
      {"companion missing", L""},
      {"planted companion", planted},
      // Signed as it should be, but the engine would bind the name to the companion of the same
      // name already loaded from the fixture folder, which is not this file.
      {"companion while one of that name is loaded from elsewhere",
       FixturePath(L"companion\\trust_companion.dll")},
  };
  Vx::VxUniqueModule first =
      Vx::LoadTrustedLibrary(FixturePath(L"companion\\engine.dll").c_str(), kMaker1);
  ASSERT_TRUE(first.IsValid()) << "the fixture's own companion is loaded";
  const std::wstring eventName = L"VxPlantedImport-" + std::to_wstring(::GetCurrentProcessId());
  Vx::VxUniqueHandle ran(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(ran.IsValid());
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VX_PLANTED_EVENT", eventName.c_str()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ScratchDirectory dir(TempDirectory(), L"vx_import_");
    const std::wstring engine = dir.CopyOver(FixturePath(L"companion\\engine.dll"), L"engine.dll");
    const std::wstring companion =
        row.companion.empty() ? dir.Path() + L"trust_companion.dll"
                              : dir.CopyOver(row.companion, L"trust_companion.dll");
    ::SetLastError(0);
    Vx::VxUniqueModule module = Vx::LoadTrustedLibrary(engine.c_str(), kMaker1);
    EXPECT_FALSE(module.IsValid());
    EXPECT_NE(::GetLastError(), 0u);
    EXPECT_EQ(::GetModuleHandleW(engine.c_str()), nullptr);
    EXPECT_EQ(::GetModuleHandleW(companion.c_str()), nullptr);
    EXPECT_NE(::WaitForSingleObject(ran.Get(), 0), WAIT_OBJECT_0) << "the planted companion ran";
  }
  ::SetEnvironmentVariableW(L"VX_PLANTED_EVENT", nullptr);
  EXPECT_FALSE(Vx::TrustedLoadSubverted());
}

// A system library the engine links comes from the system folder, even with a copy beside the
// engine that a native-first load order for this program would otherwise take.
TEST_F(TrustedLibraryTest, SystemLibraryAnEngineLinksComesFromTheSystemFolder) {
  ASSERT_EQ(::GetModuleHandleW(L"msimg32.dll"), nullptr) << "the system library is loaded already";
  ScratchDirectory dir(TempDirectory(), L"vx_sysimport_");
  const std::wstring engine = dir.CopyOver(FixturePath(L"system_import\\engine.dll"), L"engine.dll");
  dir.CopyOver(Vx::Testing::ProgramFolder() + L"planted_library.dll", L"msimg32.dll");
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_TRUE(length > 0 && length < MAX_PATH);
  const std::wstring program = std::wstring(self, length).substr(std::wstring(self, length).rfind(L'\\') + 1);
  // Wine's load order for this program: a copy beside the library first, as on Windows.
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
  HKEY overrides = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &overrides, nullptr), ERROR_SUCCESS);
  const wchar_t order[] = L"native,builtin";
  ::RegSetValueExW(overrides, L"msimg32", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof(order));
  ::RegCloseKey(overrides);
  const std::wstring eventName = L"VxSystemImport-" + std::to_wstring(::GetCurrentProcessId());
  Vx::VxUniqueHandle ran(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(ran.IsValid());
  ::SetEnvironmentVariableW(L"VX_PLANTED_EVENT", eventName.c_str());

  Vx::VxUniqueModule module = Vx::LoadTrustedLibrary(engine.c_str(), kMaker1);
  const DWORD error = ::GetLastError();
  ::SetEnvironmentVariableW(L"VX_PLANTED_EVENT", nullptr);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  ::RegDeleteKeyW(HKEY_CURRENT_USER, (L"Software\\Wine\\AppDefaults\\" + program).c_str());

  EXPECT_NE(::WaitForSingleObject(ran.Get(), 0), WAIT_OBJECT_0) << "the copy beside the engine ran";
  ASSERT_TRUE(module.IsValid()) << error;
  EXPECT_EQ(Mark(module.Get()), 0x5157);
  wchar_t system[MAX_PATH];
  const UINT systemLength = ::GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_TRUE(SamePath(Vx::Testing::ModulePath(::GetModuleHandleW(L"msimg32.dll")),
                       std::wstring(system, systemLength) + L"\\msimg32.dll"));
}

// Turns the library's folder into another folder after the loader has named the held file and
// before it holds the folders: the folder is renamed away (the held file with it) and a new folder
// of the old name made, holding the planted library under the library's name. No folder of the
// name is a link, so only the re-check of the name after the holds can tell.
struct FolderSwap {
  std::wstring folder;  // without the trailing backslash
  std::wstring planted;
  bool done = false;
};
FolderSwap g_folderSwap;

void SwapFolderOnceNamed(const wchar_t*) {
  FolderSwap& swap = g_folderSwap;
  if (swap.done || swap.folder.empty()) return;
  swap.done = ::MoveFileW(swap.folder.c_str(), (swap.folder + L".old").c_str()) &&
              ::CreateDirectoryW(swap.folder.c_str(), nullptr) &&
              ::CopyFileW(swap.planted.c_str(), (swap.folder + L"\\x.dll").c_str(), TRUE);
}

TEST_F(TrustedLibraryTest, FolderReplacedBeforeItIsHeldIsRefusedBeforeTheOtherFileRuns) {
  ScratchDirectory dir(TempDirectory(), L"vx_swap_");
  const std::wstring folder = dir.Path() + L"lib";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(FixturePath(L"maker1.dll").c_str(), (folder + L"\\x.dll").c_str(), TRUE));
  const std::wstring eventName = L"VxFolderSwap-" + std::to_wstring(::GetCurrentProcessId());
  Vx::VxUniqueHandle ran(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(ran.IsValid());
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VX_PLANTED_EVENT", eventName.c_str()));
  g_folderSwap = FolderSwap{folder, Vx::Testing::ProgramFolder() + L"planted_library.dll", false};
  Vx::SetTrustedLoadNamedHookForTesting(&SwapFolderOnceNamed);
  Vx::VxUniqueModule module = Vx::LoadTrustedLibrary((folder + L"\\x.dll").c_str(), kMaker1);
  const DWORD error = ::GetLastError();
  Vx::SetTrustedLoadNamedHookForTesting(nullptr);
  ::SetEnvironmentVariableW(L"VX_PLANTED_EVENT", nullptr);
  EXPECT_TRUE(g_folderSwap.done) << "the folder was not replaced";
  EXPECT_FALSE(module.IsValid());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_PATHNAME));
  EXPECT_NE(::WaitForSingleObject(ran.Get(), 0), WAIT_OBJECT_0) << "the planted library ran";
  g_folderSwap = FolderSwap();
}

// A folder link in the name a library is loaded by. Where the system names the held file, that
// name leads through no link and the library loads; where it cannot (Wine names no path longer than
// 259 characters, so the path the file was opened by stands in), the link could be turned once the
// name has been checked again, and only the refusal of links among the held folders refuses it.
TEST_F(TrustedLibraryTest, AFolderLinkIsRefusedOnlyInANameTheSystemCannotGive) {
  struct Row {
    const char* label;
    bool throughLink;
    bool longPath;
    bool loads;
  };
  const Row rows[] = {
      {"short path through a folder link", true, false, true},
      {"long path, no link", false, true, true},
      {"long path through a folder link", true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ScratchDirectory dir(TempDirectory(), L"vx_link_");
    ASSERT_TRUE(dir.Ready());
    const std::wstring real = dir.Path() + L"real";
    ASSERT_TRUE(::CreateDirectoryW(real.c_str(), nullptr));
    const std::wstring link = dir.Path() + L"link";
    if (row.throughLink) {
      ASSERT_TRUE(Vx::Testing::LinkFromOutside(real, link));
    }
    std::wstring below;  // the folders below the link (or the real folder), and the file
    if (row.longPath) {
      for (int i = 0; i < 2; ++i) {
        below += L"\\" + std::wstring(120, static_cast<wchar_t>(L'a' + i));
        ASSERT_TRUE(::CreateDirectoryW((real + below).c_str(), nullptr));
      }
    }
    below += L"\\x.dll";
    ASSERT_TRUE(::CopyFileW(FixturePath(L"maker1.dll").c_str(), (real + below).c_str(), TRUE));
    const std::wstring path = (row.throughLink ? link : real) + below;
    ASSERT_EQ(path.size() > 259, row.longPath);

    ::SetLastError(0);
    Vx::VxUniqueModule module = Vx::LoadTrustedLibrary(path.c_str(), kMaker1);
    const DWORD error = ::GetLastError();
    EXPECT_EQ(module.IsValid(), row.loads) << error;
    if (module.IsValid()) {
      EXPECT_EQ(Mark(module.Get()), 0x5EED);
    } else {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_BAD_PATHNAME));
    }
    module.Close();
    if (row.throughLink) {
      EXPECT_TRUE(Vx::Testing::UnlinkFromOutside(link));
    }
  }
}

struct HoldProbe {
  DWORD writeError = 0;
  DWORD deleteError = 0;
  DWORD renameError = 0;
  bool readable = false;
  int runs = 0;
};
HoldProbe g_probe;

void ProbeHeldFile(const wchar_t* path) {
  ++g_probe.runs;
  Vx::VxUniqueFile writer(::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                        FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  g_probe.writeError = writer.IsValid() ? 0 : ::GetLastError();
  g_probe.deleteError = ::DeleteFileW(path) ? 0 : ::GetLastError();
  const std::wstring moved = std::wstring(path) + L".moved";
  g_probe.renameError = ::MoveFileW(path, moved.c_str()) ? 0 : ::GetLastError();
  Vx::VxUniqueFile reader(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        0, nullptr));
  g_probe.readable = reader.IsValid();
}

TEST_F(TrustedLibraryTest, FileIsHeldAgainstWritesAndDeletesDuringTheCheck) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  const std::wstring copy = dir.CopyOver(FixturePath(L"maker1.dll"), L"held.dll");
  g_probe = HoldProbe();
  TrustSeam::OnVerify(copy, &ProbeHeldFile);
  {
    Vx::VxUniqueModule module = Vx::LoadTrustedLibrary(copy.c_str(), kMaker1);
    ASSERT_TRUE(module.IsValid());
    EXPECT_EQ(Mark(module.Get()), 0x5EED);
  }
  ASSERT_EQ(g_probe.runs, 1);
  EXPECT_EQ(g_probe.writeError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_NE(g_probe.deleteError, 0u);
  EXPECT_NE(g_probe.renameError, 0u);
  EXPECT_TRUE(g_probe.readable);  // the verifier itself can still read it

  // Once loaded and freed again, nothing of the hold remains.
  Vx::VxUniqueFile writer(::CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                        nullptr));
  EXPECT_TRUE(writer.IsValid());
}

}  // namespace
