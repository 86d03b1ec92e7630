// An engine load whose mapped image is not the file the hub checked has run another file's code in
// the process: the hub then refuses to serve at all, though another engine came up.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"
#include "standin_fixture.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/scratch_directory.h"

namespace {

using VxStandIn::Folder;

void* const kUntouchedHandle = reinterpret_cast<void*>(0x5A5A5A5A);

template <typename Function>
Function BindExport(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

struct Layout {
  const char* label;
  bool subverted;
  bool served;
};

TEST(HubTrustedLoad, AnEngineImageThatIsNotTheCheckedFileStopsTheHub) {
  const Layout layouts[] = {
      {"both engines loaded as checked", false, true},
      {"Nubrel.dll's name already maps another file", true, false},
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
        for (const wchar_t* name : {L"HyCQSDK.dll", L"cloudcom2.dll", L"Nubrel.checked"}) {
          ::DeleteFileW((directory + name).c_str());
        }
      }
    } added{directory};
    for (const wchar_t* name : {L"HyCQSDK.dll", L"cloudcom2.dll"}) {
      ASSERT_TRUE(::CopyFileW(QhStandIn::BuiltCopyPath(QhStandIn::Copy::kSignedQh, name).c_str(),
                              (directory + name).c_str(), TRUE));
    }
    const std::wstring nubrel = directory + L"Nubrel.dll";
    // The other library stays mapped for the rest of the process (the hub keeps it so), so it is
    // moved out to a folder that the next run clears.
    VxTestSupport::ScratchDirectory spare(VxTestSupport::TempDirectory(), L"vx-hub-other-");
    ASSERT_TRUE(spare.Ready());
    Vx::VxUniqueModule other;
    if (layout.subverted) {
      // Another library is mapped under Nubrel.dll's path, then the stand-in put back there: the
      // file the hub checks is the stand-in, the loader hands out the module already mapped.
      ASSERT_TRUE(::MoveFileW(nubrel.c_str(), (directory + L"Nubrel.checked").c_str()));
      ASSERT_TRUE(::CopyFileW((VxTestSupport::ProgramDirectory() + L"planted_library.dll").c_str(),
                              nubrel.c_str(), TRUE));
      other.Reset(::LoadLibraryW(nubrel.c_str()));
      ASSERT_TRUE(other.IsValid());
      ASSERT_TRUE(::MoveFileW(nubrel.c_str(), (spare.Path() + L"Nubrel.other").c_str()));
      ASSERT_TRUE(::MoveFileW((directory + L"Nubrel.checked").c_str(), nubrel.c_str()));
    }
    {
      Vx::VxUniqueModule hub(::LoadLibraryW(folder.TessarkPath().c_str()));
      ASSERT_TRUE(hub.IsValid());
      const auto initQuery = BindExport<Vx::InitQueryFn>(hub.Get(), "InitQuery");
      const auto uninitQuery = BindExport<Vx::UninitQueryFn>(hub.Get(), "UninitQuery");
      ASSERT_TRUE(initQuery && uninitQuery);
      void* handle = kUntouchedHandle;
      const bool started = initQuery(&handle, Vx::ENGINE_ND | Vx::ENGINE_QH);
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

}  // namespace
