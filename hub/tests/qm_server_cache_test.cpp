// The process-wide COM server cache against copies of the stand-in engine DLL: one node per DLL
// whatever the spelling of its path, counting, unloading on release, and the unload deadline of
// the sweep under a test clock.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <memory>
#include <string>

#include "hub/tencent/com_ptr.h"
#include "hub/tencent/com_server_cache.h"
#include "hub/tencent/qm_engine_interfaces.h"
#include "testing/qmscan/qm_stand_in_fixture.h"

namespace {

using Vx::Testing::Qm::Copy;
using Vx::Testing::Qm::QmEngineDirectory;
using Vx::Testing::Qm::QmScriptScope;
using Vx::VxComServerCache;

DWORD g_now = 0;
DWORD FakeNow() { return g_now; }

class QmServerCache : public ::testing::Test {
 protected:
  void SetUp() override { VxComServerCache::SetTickSourceForTesting(&FakeNow); }
  void TearDown() override { VxComServerCache::SetTickSourceForTesting(nullptr); }

  static LONG CountOf(HMODULE module) {
    LONG count = -1;
    VxComServerCache::GetNodeForTesting(module, &count, nullptr);
    return count;
  }
  static DWORD DeadlineOf(HMODULE module) {
    DWORD deadline = 0xDEADBEEF;
    VxComServerCache::GetNodeForTesting(module, nullptr, &deadline);
    return deadline;
  }

  // Loads the engine copy and lets it go again while the DLL refuses to unload, so the cache keeps
  // an idle node for it (idle_); the DLL goes on refusing until refusing_ is reset.
  void MakeIdleNode(const QmEngineDirectory& directory) {
    refusing_ = std::make_unique<QmScriptScope>(L"unload=no");
    idle_ = VxComServerCache::Load(directory.EnginePath().c_str());
    ASSERT_NE(nullptr, idle_);
    VxComServerCache::Release(idle_);
  }

  std::unique_ptr<QmScriptScope> refusing_;
  HMODULE idle_ = nullptr;
};

std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(::towupper(c));
  return text;
}

TEST_F(QmServerCache, PathsDifferingInCaseAndFormShareOneNode) {
  QmEngineDirectory directory(Copy::kSignedQm);
  ASSERT_TRUE(directory.Ready());
  HMODULE first = VxComServerCache::Load(directory.EnginePath().c_str());
  ASSERT_NE(nullptr, first);

  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(directory.Path().c_str()));
  HMODULE second = VxComServerCache::Load(L".\\sub\\..\\QMSCAN.dll");
  const bool relativeSeen = VxComServerCache::IsLoadedAs(L"qmscan.DLL", first);
  ::SetCurrentDirectoryW(previous);

  EXPECT_EQ(first, second);
  EXPECT_TRUE(relativeSeen);
  EXPECT_TRUE(VxComServerCache::IsLoadedAs(Upper(directory.EnginePath()).c_str(), first));
  EXPECT_EQ(2, CountOf(first));

  VxComServerCache::Release(first);
  EXPECT_EQ(1, CountOf(first));
  EXPECT_TRUE(Vx::Testing::Qm::IsModuleLoaded(directory.EnginePath()));
  VxComServerCache::Release(second);
  EXPECT_FALSE(VxComServerCache::GetNodeForTesting(first, nullptr, nullptr))
      << "the last release unloads a DLL that agrees";
  EXPECT_FALSE(Vx::Testing::Qm::IsModuleLoaded(directory.EnginePath()));
  VxComServerCache::Release(first);  // unknown by now: no effect
}

TEST_F(QmServerCache, RefusesWhatItCannotUse) {
  QmEngineDirectory directory(Copy::kMissing);
  ASSERT_TRUE(directory.Ready());
  EXPECT_EQ(nullptr, VxComServerCache::Load(directory.EnginePath().c_str())) << "no file";
  EXPECT_EQ(nullptr, VxComServerCache::Load(nullptr));
  EXPECT_EQ(nullptr, VxComServerCache::Load(L""));

  // 259 characters fit with the terminator, 260 do not.
  const std::wstring root = L"C:\\";
  EXPECT_EQ(nullptr, VxComServerCache::Load((root + std::wstring(260 - root.size(), L'a')).c_str()));

  // Signed under the engine vendor's name, so only the missing exports refuse it.
  const std::wstring noExports = Vx::Testing::ProgramFolder() + L"trust_fixtures\\tencent.dll";
  EXPECT_EQ(nullptr, VxComServerCache::Load(noExports.c_str())) << "a DLL without the COM exports";
  const std::wstring unsignedServer = Vx::Testing::Qm::BuiltCopyPath(Copy::kUnsigned);
  EXPECT_EQ(nullptr, VxComServerCache::Load(unsignedServer.c_str())) << "a server without the vendor's signature";
  EXPECT_FALSE(Vx::Testing::Qm::IsModuleLoaded(unsignedServer));

  Vx::VxComPtr<IClassFactory> factory;
  EXPECT_EQ(E_FAIL, VxComServerCache::GetClassObject(reinterpret_cast<HMODULE>(0x1000), factory.Put()));
  EXPECT_FALSE(factory);
  EXPECT_FALSE(VxComServerCache::IsLoadedAs(directory.EnginePath().c_str(), nullptr));
}

TEST_F(QmServerCache, GetClassObjectGivesTheEngineFactory) {
  QmEngineDirectory directory(Copy::kSignedQm);
  ASSERT_TRUE(directory.Ready());
  HMODULE module = VxComServerCache::Load(directory.EnginePath().c_str());
  ASSERT_NE(nullptr, module);
  {
    Vx::VxComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, VxComServerCache::GetClassObject(module, factory.Put()));
    Vx::VxComPtr<IQmScanEngine> engine;
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IQmScanEngine, engine.PutVoid()));
    EXPECT_TRUE(engine);
  }
  VxComServerCache::Release(module);
  EXPECT_FALSE(Vx::Testing::Qm::IsModuleLoaded(directory.EnginePath()));
}

TEST_F(QmServerCache, AnIdleDllThatRefusedIsUnloadedOnlyAfterItsDeadline) {
  QmEngineDirectory directory(Copy::kSignedQm);
  ASSERT_TRUE(directory.Ready());
  ASSERT_NO_FATAL_FAILURE(MakeIdleNode(directory));
  const HMODULE module = idle_;
  EXPECT_EQ(0, CountOf(module)) << "kept with count 0 while the DLL refuses";
  EXPECT_EQ(0u, DeadlineOf(module));
  g_now = 1000;
  VxComServerCache::Sweep();
  EXPECT_EQ(0u, DeadlineOf(module)) << "no deadline while it still refuses";
  refusing_.reset();
  struct Step {
    DWORD now;
    bool loadedAfter;
    DWORD deadlineAfter;
  };
  const Step steps[] = {
      {2000, true, 7000},   // first sweep in which it agrees: now + 5000
      {6000, true, 11000},  // before the deadline: moved to 5000 after this sweep
      {11000, true, 16000}, // at the deadline, not past it: moved again
      {16001, false, 0},    // past it: unloaded
  };
  for (const Step& step : steps) {
    g_now = step.now;
    VxComServerCache::Sweep();
    EXPECT_EQ(step.loadedAfter, VxComServerCache::GetNodeForTesting(module, nullptr, nullptr)) << step.now;
    if (step.loadedAfter) {
      EXPECT_EQ(step.deadlineAfter, DeadlineOf(module)) << step.now;
    }
  }
  EXPECT_FALSE(Vx::Testing::Qm::IsModuleLoaded(directory.EnginePath()));
}

TEST_F(QmServerCache, ANewHolderClearsTheDeadlineAndTheClockMayWrap) {
  QmEngineDirectory directory(Copy::kSignedQm);
  ASSERT_TRUE(directory.Ready());
  ASSERT_NO_FATAL_FAILURE(MakeIdleNode(directory));
  const HMODULE module = idle_;
  refusing_.reset();
  g_now = 0xFFFFFFFFu - 4999;
  VxComServerCache::Sweep();
  EXPECT_EQ(1u, DeadlineOf(module)) << "a deadline that falls on 0 (\"none\") is kept as 1";
  g_now = 0xFFFFFFFFu - 1000;
  VxComServerCache::Sweep();
  EXPECT_EQ(3999u, DeadlineOf(module)) << "the deadline wraps past zero";

  ASSERT_EQ(module, VxComServerCache::Load(directory.EnginePath().c_str()));
  EXPECT_EQ(1, CountOf(module));
  EXPECT_EQ(0u, DeadlineOf(module)) << "a new holder clears the deadline";
  g_now = 100000;
  VxComServerCache::Sweep();
  EXPECT_TRUE(VxComServerCache::GetNodeForTesting(module, nullptr, nullptr)) << "a held DLL stays";
  EXPECT_EQ(0u, DeadlineOf(module));

  {
    QmScriptScope refuse(L"unload=no");
    VxComServerCache::Release(module);
  }
  g_now = 0xFFFFFFFFu - 1000;
  VxComServerCache::Sweep();
  g_now = 5000;  // the tick count has wrapped and passed the deadline of 3999
  VxComServerCache::Sweep();
  EXPECT_FALSE(VxComServerCache::GetNodeForTesting(module, nullptr, nullptr));
}

// A DLL that is not the file its holder checked leaves the cache without its code running again:
// no unload (its detach code), no factory, nothing for a second holder's release to unload.
TEST_F(QmServerCache, AnAbandonedDllStaysMappedOutsideTheCache) {
  // It stays mapped for the rest of the process, so it lives in a folder the next run clears.
  Vx::Testing::ScratchDirectory directory(Vx::Testing::TempDirectory(), L"vx-qm-abandoned-");
  ASSERT_TRUE(directory.Ready());
  ASSERT_TRUE(directory.CopyIn(Vx::Testing::Qm::BuiltCopyPath(Copy::kSignedQm), L"QmScan.dll"));
  const std::wstring path = directory.Path() + L"QmScan.dll";
  const size_t nodesBefore = VxComServerCache::NodeCountForTesting();
  HMODULE module = VxComServerCache::Load(path.c_str());
  ASSERT_NE(nullptr, module);
  ASSERT_EQ(module, VxComServerCache::Load(path.c_str()));
  VxComServerCache::Abandon(module);
  EXPECT_EQ(nodesBefore, VxComServerCache::NodeCountForTesting());
  Vx::VxComPtr<IClassFactory> factory;
  EXPECT_EQ(E_FAIL, VxComServerCache::GetClassObject(module, factory.Put()));
  VxComServerCache::Release(module);
  VxComServerCache::Sweep();
  EXPECT_TRUE(Vx::Testing::Qm::IsModuleLoaded(path));
}

}  // namespace
