// How the host ends: when its controller goes away, when it is asked to stop, and when a batch is
// still inside the engine at that moment.
#include "tests/host/host_fixture.h"

#include "foundation/scoped_handle.h"
#include "testing/test_support/watched_channel.h"

namespace Vx {
namespace Testing {
namespace Host {
namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::HostProcess;

class HostShutdownTest : public HostFixture {};

// The engine outlasts every wait of the host by far, so a host that waited for it would show.
constexpr uint32_t kEngineBlockMs = 60000;
constexpr DWORD kHostEndBoundMs = 20000;

// A controller of its own process, over a channel this test can watch by name.
class ControllerProcess {
 public:
  bool Start(const std::wstring& channelName, const std::wstring& mode) {
    return process_.Start(Vx::Testing::ProgramFolder() + L"test_controller.exe",
                          L"--engine=" + EnginePath() + L" --count=2 --channel=" + channelName +
                              L" --mode=" + mode + L" --host=" + Vx::Testing::ProgramFolder() + L"Corvane.exe");
  }
  HostProcess& Process() { return process_; }

 private:
  HostProcess process_;
};

TEST_F(HostShutdownTest, ControllerKilledWhileABatchIsInsideTheEngine) {
  script_->queryMode = Vx::Testing::kQueryBlock;
  script_->blockLimitMs = kEngineBlockMs;
  const std::wstring name = UniqueName(L"killed");
  ControllerProcess controller;
  ASSERT_TRUE(controller.Start(name, L"hang"));
  ASSERT_EQ(::WaitForSingleObject(script_.EnteredEvent(), 30000), WAIT_OBJECT_0);
  Vx::Testing::WatchedChannel channel;
  ASSERT_TRUE(channel.Open(name));
  Vx::VxUniqueHandle host(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                        FALSE, script_->hostProcessId));
  ASSERT_TRUE(host.IsValid());

  controller.Process().Terminate();
  const ULONGLONG killedAt = ::GetTickCount64();
  const bool ended = ::WaitForSingleObject(host.Get(), kHostEndBoundMs) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(host.Get(), 0xDEAD);
  ASSERT_TRUE(ended) << "the host waited for the engine";
  std::printf("host ended %llu ms after its controller\n", ::GetTickCount64() - killedAt);
  DWORD code = 1;
  ::GetExitCodeProcess(host.Get(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(channel.Header().hostState, Vx::kHostStateClosing);
  // The engine was never torn down under its running query.
  EXPECT_EQ(script_->queriesReturned, 0u);
  EXPECT_EQ(script_->uninitCalls, 0u);
  script_.Release();
}

// A process other than the controller holds the channel's mutex when the controller dies: the
// host's waits for the mutex end with the controller, so the host ends within its bound anyway.
TEST_F(HostShutdownTest, MutexHeldByAThirdProcessDoesNotOutliveTheController) {
  script_->queryMode = Vx::Testing::kQueryBlock;
  script_->blockLimitMs = kEngineBlockMs;
  const std::wstring name = UniqueName(L"third");
  ControllerProcess controller;
  ASSERT_TRUE(controller.Start(name, L"hang"));
  ASSERT_EQ(::WaitForSingleObject(script_.EnteredEvent(), 30000), WAIT_OBJECT_0);
  Vx::Testing::WatchedChannel channel;
  ASSERT_TRUE(channel.Open(name));
  // The channel's mutex, opened by the name in its header, is taken as the third process's.
  ASSERT_EQ(::WaitForSingleObject(channel.Mutex(), 20000), WAIT_OBJECT_0);
  Vx::VxUniqueHandle host(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                        FALSE, script_->hostProcessId));
  ASSERT_TRUE(host.IsValid());

  controller.Process().Terminate();
  const bool ended = ::WaitForSingleObject(host.Get(), kHostEndBoundMs) == WAIT_OBJECT_0;
  ::ReleaseMutex(channel.Mutex());
  if (!ended) ::TerminateProcess(host.Get(), 0xDEAD);
  script_.Release();
  ASSERT_TRUE(ended) << "the host waited for the mutex after its controller had ended";
  DWORD code = 1;
  ::GetExitCodeProcess(host.Get(), &code);
  EXPECT_EQ(code, 0u);
}

TEST_F(HostShutdownTest, ControllerThatExitsEndsTheHost) {
  const std::wstring name = UniqueName(L"exits");
  ControllerProcess controller;
  ASSERT_TRUE(controller.Start(name, L"exit"));
  DWORD controllerCode = 1;
  ASSERT_TRUE(controller.Process().WaitForExit(30000, &controllerCode));
  EXPECT_EQ(controllerCode, 0u);
  Vx::VxUniqueHandle host(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                        FALSE, script_->hostProcessId));
  ASSERT_TRUE(host.IsValid());
  const bool ended = ::WaitForSingleObject(host.Get(), kHostEndBoundMs) == WAIT_OBJECT_0;
  if (!ended) ::TerminateProcess(host.Get(), 0xDEAD);
  ASSERT_TRUE(ended);
  DWORD code = 1;
  ::GetExitCodeProcess(host.Get(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(script_->uninitCalls, 1u);
}

struct StopDuringQueryCase {
  const wchar_t* label;
  DWORD releaseAfterMs;  // 0: never released while the host runs
  uint32_t queriesReturned;
  uint32_t uninitCalls;
};

TEST_F(HostShutdownTest, StopWhileABatchIsInsideTheEngine) {
  const StopDuringQueryCase cases[] = {
      // The worker comes back within the wait: the ordinary teardown ends the engine.
      {L"engine returns within the wait", 1000, 1, 1},
      // It does not: the host reports closed and ends without touching the engine again.
      {L"engine outlasts the wait", 0, 0, 0},
  };
  for (const StopDuringQueryCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(script_.Create());  // a fresh block (and events) per case
    script_->queryMode = Vx::Testing::kQueryBlock;
    script_->blockLimitMs = kEngineBlockMs;
    ChannelController& channel = StartReadyChannel();
    ASSERT_TRUE(channel.Submit({Request(5, 0)}));
    ASSERT_EQ(::WaitForSingleObject(script_.EnteredEvent(), 20000), WAIT_OBJECT_0);
    ASSERT_TRUE(channel.RequestStop());
    if (c.releaseAfterMs) {
      ::Sleep(c.releaseAfterMs);
      script_.Release();
    }
    EXPECT_EQ(WaitHostExit(kHostEndBoundMs), 0);
    EXPECT_EQ(channel.Status().hostState, Vx::kHostStateClosing);
    EXPECT_EQ(script_->queriesReturned, c.queriesReturned);
    EXPECT_EQ(script_->uninitCalls, c.uninitCalls);
    script_.Release();
  }
}

}  // namespace
}  // namespace Host
}  // namespace Testing
}  // namespace Vx
