// An engine load whose mapped image is not the file the hub checked has run another file's code in
// the process: the hub then refuses to serve at all, though another engine came up.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"
#include "testing/qmscan/qm_stand_in_fixture.h"
#include "testing/hycqsdk/qh_stand_in_fixture.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/outside_wine.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"

namespace {

using Vx::Testing::Nd::Folder;

void* const kUntouchedHandle = reinterpret_cast<void*>(0x5A5A5A5A);

struct Layout {
  const char* label;
  const wchar_t* engine;      // the engine file whose name already maps another file; null: none
  std::wstring otherLibrary;  // what is mapped under that name
  bool served;
};

TEST(HubTrustedLoad, AnEngineImageThatIsNotTheCheckedFileStopsTheHub) {
  const std::wstring planted = Vx::Testing::ProgramFolder() + L"planted_library.dll";
  // The Tencent engine's other file is a server that would come up: only the image comparison
  // tells it from the checked one.
  const std::wstring otherQm = Vx::Testing::Qm::BuiltCopyPath(Vx::Testing::Qm::Copy::kUnsigned);
  const Layout layouts[] = {
      {"every engine loaded as checked", nullptr, L"", true},
      {"Nubrel.dll's name already maps another file", L"Nubrel.dll", planted, false},
      {"QmScan.dll's name already maps another file", L"QmScan.dll", otherQm, false},
      // The 360 component loads its companion itself, and gets the module already mapped.
      {"cloudcom2.dll's name already maps another file", L"cloudcom2.dll", planted, false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    Folder folder(Folder::kWithDestroyObject);
    ASSERT_TRUE(folder.IsReady());
    const std::wstring directory = folder.Directory();
    // The folder removes only the files it made; the ones added here go first (declared after it).
    struct AddedFiles {
      std::wstring directory;
      ~AddedFiles() {
        for (const wchar_t* name : {L"HyCQSDK.dll", L"cloudcom2.dll", L"QmScan.dll", L"engine.checked"}) {
          ::DeleteFileW((directory + name).c_str());
        }
      }
    } added{directory};
    for (const wchar_t* name : {L"HyCQSDK.dll", L"cloudcom2.dll"}) {
      ASSERT_TRUE(::CopyFileW(Vx::Testing::Qh::BuiltCopyPath(Vx::Testing::Qh::Copy::kSignedQh, name).c_str(),
                              (directory + name).c_str(), TRUE));
    }
    ASSERT_TRUE(::CopyFileW(Vx::Testing::Qm::BuiltCopyPath(Vx::Testing::Qm::Copy::kSignedQm).c_str(),
                            (directory + L"QmScan.dll").c_str(), TRUE));
    // The other library stays mapped for the rest of the process (the hub keeps it so), so it is
    // moved out to a folder that the next run clears.
    Vx::Testing::ScratchDirectory spare(Vx::Testing::TempDirectory(), L"vx-hub-other-");
    ASSERT_TRUE(spare.Ready());
    Vx::VxUniqueModule other;
    if (layout.engine) {
      // Another library is mapped under the engine's path, then the stand-in put back there: the
      // file the hub checks is the stand-in, the loader hands out the module already mapped.
      const std::wstring engine = directory + layout.engine;
      ASSERT_TRUE(::MoveFileW(engine.c_str(), (directory + L"engine.checked").c_str()));
      ASSERT_TRUE(::CopyFileW(layout.otherLibrary.c_str(), engine.c_str(), TRUE));
      other.Reset(::LoadLibraryW(engine.c_str()));
      ASSERT_TRUE(other.IsValid());
      ASSERT_TRUE(::MoveFileW(engine.c_str(), (spare.Path() + L"engine.other").c_str()));
      ASSERT_TRUE(::MoveFileW((directory + L"engine.checked").c_str(), engine.c_str()));
    }
    {
      Vx::VxUniqueModule hub(::LoadLibraryW(folder.TessarkPath().c_str()));
      ASSERT_TRUE(hub.IsValid());
      const auto initQuery = Vx::VxGetFunction<Vx::InitQueryFn>(hub.Get(), "InitQuery");
      const auto uninitQuery = Vx::VxGetFunction<Vx::UninitQueryFn>(hub.Get(), "UninitQuery");
      ASSERT_TRUE(initQuery && uninitQuery);
      void* handle = kUntouchedHandle;
      const bool started = initQuery(&handle, Vx::ENGINE_ND | Vx::ENGINE_QM | Vx::ENGINE_QH);
      EXPECT_EQ(started, layout.served);
      if (started) {
        ASSERT_NE(handle, kUntouchedHandle);
        uninitQuery(handle);
      } else {
        EXPECT_EQ(handle, kUntouchedHandle);
      }
    }
  }
}

// A component that loads its companion only at its first lookup, with the companion replaced from
// outside after the hub came up: that lookup finds another file under the companion's name, and
// neither that batch nor any later one is answered, though the own cloud answered them.
TEST(HubTrustedLoad, ACompanionFoundReplacedAtALookupStopsTheAnswers) {
  Folder folder(Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
  const std::wstring directory = folder.Directory();
  struct AddedFiles {
    std::wstring directory;
    ~AddedFiles() {
      for (const wchar_t* name : {L"HyCQSDK.dll", L"cloudcom2.dll"}) ::DeleteFileW((directory + name).c_str());
    }
  } added{directory};
  for (const wchar_t* name : {L"HyCQSDK.dll", L"cloudcom2.dll"}) {
    ASSERT_TRUE(::CopyFileW(Vx::Testing::Qh::BuiltCopyPath(Vx::Testing::Qh::Copy::kSignedQh, name).c_str(),
                            (directory + name).c_str(), TRUE));
  }
  Vx::Testing::Qh::QhScriptScope script(L"companion=lookup");
  Vx::VxUniqueModule hub(::LoadLibraryW(folder.TessarkPath().c_str()));
  ASSERT_TRUE(hub.IsValid());
  const auto initQuery = Vx::VxGetFunction<Vx::InitQueryFn>(hub.Get(), "InitQuery");
  const auto query = Vx::VxGetFunction<Vx::QueryFn>(hub.Get(), "Query");
  const auto uninitQuery = Vx::VxGetFunction<Vx::UninitQueryFn>(hub.Get(), "UninitQuery");
  ASSERT_TRUE(initQuery && query && uninitQuery);
  void* handle = nullptr;
  ASSERT_TRUE(initQuery(&handle, Vx::ENGINE_ND | Vx::ENGINE_QH));
  // Held since the hub's check, the companion cannot be replaced by a Windows program; from outside
  // it can.
  ASSERT_TRUE(Vx::Testing::ReplaceFromOutside(Vx::Testing::ProgramFolder() + L"planted_library.dll",
                                              directory + L"cloudcom2.dll"));
  std::vector<Vx::ScanItem> items(1);
  for (int batch = 0; batch < 2; ++batch) {
    SCOPED_TRACE(batch);
    std::memset(items.data(), 0, sizeof(Vx::ScanItem));
    EXPECT_FALSE(query(handle, items.data(), 1));
  }
  uninitQuery(handle);
}

}  // namespace
