// The engine client against the stand-in engine: binding through the cache, initialisation and
// advise, the request bag, shutdown, and events raised from the engine's own thread. Also the
// export table of every built stand-in copy.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "hub/tencent/com_server_cache.h"
#include "hub/tencent/qm_scan_client.h"
#include "testing/qmscan/qm_stand_in_fixture.h"

namespace {

using Vx::Testing::Qm::Copy;
using Vx::Testing::Qm::QmEngineDirectory;
using Vx::Testing::Qm::QmScriptScope;
using Vx::Testing::Qm::QmStandInProbe;
using Vx::VxComServerCache;
using Vx::VxQmScanClient;

size_t CountOf(const std::wstring& text, const std::wstring& part) {
  size_t count = 0;
  // Moves on by one character, not by the length of part, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

LONG NodeCount(HMODULE module) {
  LONG count = -1;
  return VxComServerCache::GetNodeForTesting(module, &count, nullptr) ? count : -1;
}

TEST(QmStandInExports, EveryBuiltCopyExportsTheComEntriesByTheirPlainNames) {
  for (Copy copy : {Copy::kUnsigned, Copy::kSignedQm, Copy::kSignedOther}) {
    const std::wstring path = Vx::Testing::Qm::BuiltCopyPath(copy);
    // This flag makes the loader look for the DLL's dependencies beside the DLL itself, and it
    // needs an absolute path to do so.
    Vx::VxUniqueModule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    ASSERT_TRUE(module.IsValid()) << static_cast<int>(copy);
    // GetProcAddress matches names exactly, so an export under a decorated stdcall name would not
    // be found here.
    EXPECT_NE(nullptr, ::GetProcAddress(module.Get(), "DllGetClassObject"));
    EXPECT_NE(nullptr, ::GetProcAddress(module.Get(), "DllCanUnloadNow"));
  }
}

class QmScanClient : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests may use directory_
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(directory_.Ready()); }

  QmEngineDirectory directory_{Copy::kSignedQm};
};

TEST_F(QmScanClient, TwoClientsShareOneServerAndTheFirstShutdownKeepsItLoaded) {
  QmStandInProbe probe(directory_.EnginePath());  // keeps the log readable to the end
  ASSERT_TRUE(probe.Ready());
  VxQmScanClient first, second;
  ASSERT_EQ(S_OK, first.Initialize(directory_.EnginePath().c_str()));

  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(directory_.Path().c_str()));
  const HRESULT secondResult = second.Initialize(L"qmSCAN.DLL");
  ::SetCurrentDirectoryW(previous);
  ASSERT_EQ(S_OK, secondResult);

  HMODULE server = first.ServerModule();
  EXPECT_EQ(server, second.ServerModule());
  EXPECT_EQ(2, NodeCount(server));
  EXPECT_EQ(2u, CountOf(probe.Log(), L"init version=10001\n"));
  EXPECT_EQ(2u, CountOf(probe.Log(), L"advise\n"));
  EXPECT_EQ(E_FAIL, first.Initialize(directory_.EnginePath().c_str())) << "already running";

  first.Shutdown();
  EXPECT_EQ(nullptr, first.Engine());
  EXPECT_EQ(nullptr, first.ServerModule());
  EXPECT_EQ(1, NodeCount(server));
  EXPECT_EQ(1u, CountOf(probe.Log(), L"unadvise\nuninit\n")) << "unadvised before uninitialised";
  first.Shutdown();  // nothing held: nothing happens
  EXPECT_EQ(1u, CountOf(probe.Log(), L"uninit\n"));

  second.Shutdown();
  EXPECT_EQ(-1, NodeCount(server)) << "the last holder's shutdown releases and sweeps";
  EXPECT_EQ(0, probe.LiveObjects());
}

TEST_F(QmScanClient, BindServerAcceptsOnlyTheBoundDll) {
  QmEngineDirectory otherDirectory(Copy::kSignedQm);
  ASSERT_TRUE(otherDirectory.Ready());
  VxQmScanClient client;
  ASSERT_EQ(S_OK, client.BindServer(directory_.EnginePath().c_str()));
  HMODULE server = client.ServerModule();
  EXPECT_EQ(S_OK, client.BindServer(directory_.EnginePath().c_str()));
  EXPECT_EQ(1, NodeCount(server)) << "binding again counts nothing";
  EXPECT_EQ(E_FAIL, client.BindServer(otherDirectory.EnginePath().c_str()));
  EXPECT_FALSE(Vx::Testing::Qm::IsModuleLoaded(otherDirectory.EnginePath()));
  EXPECT_EQ(E_FAIL, client.BindServer(L"C:\\nowhere\\QmScan.dll"));
  IQmScanEngine* none = reinterpret_cast<IQmScanEngine*>(1);
  EXPECT_EQ(E_POINTER, client.CreateEngine(directory_.EnginePath().c_str(), nullptr));
  EXPECT_EQ(E_FAIL, client.CreateEngine(otherDirectory.EnginePath().c_str(), &none));
  EXPECT_EQ(nullptr, none);
}

TEST_F(QmScanClient, AFailedInitialiseLeavesTheServerBoundUntilDestruction) {
  HMODULE server = nullptr;
  {
    QmScriptScope script(L"init=fail");
    VxQmScanClient client;
    EXPECT_EQ(E_FAIL, client.Initialize(directory_.EnginePath().c_str()));
    EXPECT_EQ(nullptr, client.Engine());
    server = client.ServerModule();
    ASSERT_NE(nullptr, server);
    EXPECT_EQ(1, NodeCount(server));
    client.Shutdown();  // no engine: does nothing, the server stays bound
    EXPECT_EQ(server, client.ServerModule());
  }
  EXPECT_EQ(-1, NodeCount(server));
  EXPECT_FALSE(Vx::Testing::Qm::IsModuleLoaded(directory_.EnginePath()));
}

TEST_F(QmScanClient, SubmitBuildsTheRequestBag) {
  QmStandInProbe probe(directory_.EnginePath());
  ASSERT_TRUE(probe.Ready());
  VxQmScanClient client;
  EXPECT_EQ(E_POINTER, client.Submit(1, L"abc", 15)) << "no engine yet";
  ASSERT_EQ(S_OK, client.Initialize(directory_.EnginePath().c_str()));
  probe.ClearLog();
  EXPECT_EQ(E_INVALIDARG, client.Submit(1, L"", 15));
  EXPECT_EQ(E_INVALIDARG, client.Submit(1, nullptr, 15));
  EXPECT_EQ(std::wstring::npos, probe.Log().find(L"request")) << "an empty text never reaches the engine";

  EXPECT_EQ(S_OK, client.Submit(7, L"00ff|aa11", 15));
  EXPECT_EQ(S_OK, client.Submit(0xFFFFFFF0u, L"00ff", 0));
  const std::wstring log = probe.Log();
  EXPECT_NE(std::wstring::npos, log.find(L"request seq=7 kind=2 options=15 ids=0,1,2,201 text=00ff|aa11\n"))
      << std::string(log.begin(), log.end());
  EXPECT_NE(std::wstring::npos, log.find(L"request seq=4294967280 kind=2 options=- ids=0,1,201 text=00ff\n"))
      << "options 0 are left out of the bag";
  {
    QmScriptScope script(L"submit=fail");
    EXPECT_EQ(E_FAIL, client.Submit(8, L"00ff", 15)) << "the engine's result is returned";
  }
}

// Records the events the stand-in raises from its own thread.
class RecordingClient : public VxQmScanClient {
 public:
  // The event is manual-reset and starts unset, so a wait that begins after the finish event has
  // arrived still succeeds.
  RecordingClient() { finished.Create(nullptr, true, false); }
  // Events must be detached here and not left to the base destructor: by then the lock, the lines
  // and these overrides are already gone, while the engine's thread could still be calling in.
  ~RecordingClient() override { DetachEvents(); }
  void OnEvent100(uint32_t, const wchar_t* text, uint32_t, uint32_t, bool) override {
    // Building a wstring from a null pointer is undefined, so null is turned into a visible marker
    // first.
    Record(L"100 " + std::wstring(text ? text : L"(null)"));
  }
  void OnEvent200(uint32_t a) override { Record(L"200 " + std::to_wstring(a)); }
  void OnScanResult(uint32_t sequence, const wchar_t* digest, uint32_t flag, uint32_t type,
                    const wchar_t* name) override {
    Record(L"result " + std::to_wstring(sequence) + L" " + (digest ? digest : L"(null)") + L" " +
           std::to_wstring(flag) + L" " + std::to_wstring(type) + L" " + (name ? name : L"(null)"));
  }
  void OnScanFinished(uint32_t sequence, uint32_t) override {
    Record(L"finished " + std::to_wstring(sequence));
    // Signalled only after the line is recorded, so a test woken by the event finds the finish
    // line in the list.
    finished.Set();
  }
  // Handlers run on the engine's thread while the test reads from its own, so both sides go
  // through the lock.
  void Record(const std::wstring& line) {
    Vx::VxAutoLock guard(&lock);
    lines.push_back(line);
  }
  std::vector<std::wstring> Lines() {
    Vx::VxAutoLock guard(&lock);
    // The copy is made while the guard is still held, so the caller can compare it without
    // locking.
    return lines;
  }

  Vx::VxEvent finished;
  Vx::VxCriticalSection lock;
  std::vector<std::wstring> lines;
};

TEST_F(QmScanClient, EventsFromTheEngineThreadReachTheHandlersAndMalformedOnesAreDropped) {
  const std::wstring a = L"000102030405060708090a0b0c0d0e0f";
  const std::wstring b = L"ffeeddccbbaa99887766554433221100";
  // Each digest is followed by its flag, type and optional name. The entry for a, 0,2,Trojan.A,
  // becomes "0 2 Trojan.A", and the one for b, 1,7, has no name, so its handler receives null.
  QmScriptScope script(L"chatter=1;malformed=1;" + a + L"=0,2,Trojan.A;" + b + L"=1,7");
  RecordingClient client;
  ASSERT_EQ(S_OK, client.Initialize(directory_.EnginePath().c_str()));
  ASSERT_EQ(S_OK, client.Submit(5, (a + L"|" + b).c_str(), 15));
  bool timedOut = false;
  ASSERT_TRUE(client.finished.Wait(10000, &timedOut));
  const std::vector<std::wstring> expected = {
      L"100 chatter",
      L"200 5",
      L"result 5 (null) 0 0 (null)",  // the malformed run's empty digest: passed on as null
      L"result 5 " + a + L" 0 2 Trojan.A",
      L"result 5 (null) 0 0 (null)",
      L"result 5 " + b + L" 1 7 (null)",
      L"finished 5",
  };
  // Comparing the whole list checks the order as well, and any malformed event that got through
  // would appear as an extra line.
  EXPECT_EQ(expected, client.Lines());
  client.Shutdown();
}

}  // namespace
