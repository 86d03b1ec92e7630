// How the COM server cache loads a server: by the path it was given, never by the lower-cased form
// it keeps for comparing paths.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "hub/tencent/com_server_cache.h"
#include "testing/qmscan/qm_stand_in_fixture.h"
#include "testing/test_support/outside_wine.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"

namespace {

using Vx::Testing::Qm::Copy;
using Vx::Testing::Qm::QmEngineDirectory;
using Vx::VxComServerCache;

// Where names differing only in case are two files, a planted "qmscan.dll" beside the checked
// "QmScan.dll" is not the one that loads.
TEST(QmServerCacheLoad, LoadsTheFileNamedNotALowerCasedSibling) {
  QmEngineDirectory directory(Copy::kSignedQm);
  ASSERT_TRUE(directory.Ready());
  ASSERT_TRUE(Vx::Testing::CopyFromOutsideAs(Vx::Testing::ProgramFolder() + L"planted_library.dll",
                                             directory.Path(), L"qmscan.dll"));
  HMODULE module = VxComServerCache::Load(directory.EnginePath().c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Vx::Testing::ModulePath(module), directory.EnginePath());
  VxComServerCache::Release(module);
  VxComServerCache::Sweep();
}

}  // namespace
