// Faults at the channel: a controller killed at random moments of its batches, a controller (or one
// of its threads) that ends while holding the channel's mutex, an engine that hangs until cancelled,
// an engine library that crashes. While the host runs every request gets exactly one answer; when
// the host ends it ends with 0 and leaves the mutex free; a channel outlives a host that crashed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "controller/host_process.h"
#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"
#include "testing/fault_engine/fault_engine.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/watched_channel.h"
#include "tests/robustness_channel/churn_ledger.h"
#include "tests/robustness_channel/robustness_support.h"
#include "tests/robustness_channel/view_oracle.h"

namespace Vx {
namespace Testing {
namespace Channel {
namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;
using Vx::Controller::HostProcess;
using Vx::Controller::ScanResult;

constexpr DWORD kBoundMs = 20000;
// The host waits 5 s for a query worker stuck in the engine; anything well beyond is a hang.
constexpr DWORD kHostEndAfterStopMs = 15000;
constexpr uint32_t kKillSeed = 0x0C0FFEE5;

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A process handle of the host a churning controller started, kept by the test so it can wait for
// the host after the controller is gone.
Vx::VxUniqueHandle OpenHost(uint32_t processId) {
  return Vx::VxUniqueHandle(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, processId));
}

// Waits for a process to end; its exit code, or kStillRunning (after terminating it, so no process
// outlives the test).
constexpr DWORD kStillRunning = 0x7FFF0001;
DWORD WaitEnded(HANDLE process, DWORD milliseconds) {
  if (::WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) {
    ::TerminateProcess(process, 0xDEAD);
    return kStillRunning;
  }
  DWORD code = kStillRunning;
  ::GetExitCodeProcess(process, &code);
  return code;
}

// A churning controller process over a ledger of its own.
class ChurnRun {
 public:
  bool Start(const std::wstring& enginePath, const std::wstring& channelName, const std::wstring& extra) {
    if (!ledger_.Create()) return false;
    return process_.Start(Vx::Testing::ProgramFolder() + L"churn_controller.exe",
                          L"--ledger=" + ledger_.Name() + L" --engine=" + enginePath + L" --channel=" +
                              channelName + L" " + extra);
  }
  // Waits until the host is ready and `batches` batches were answered.
  bool WaitAnswered(uint32_t batches, DWORD milliseconds) {
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    while (::GetTickCount64() < deadline && process_.IsRunning()) {
      const ChurnLedger now = ledger_.Read();
      if (now.hostProcessId != 0 && now.batchesAnswered >= batches) return true;
      ::Sleep(2);
    }
    return false;
  }
  HostProcess& Process() { return process_; }
  ChurnLedger Ledger() const { return ledger_.Read(); }

 private:
  ChurnLedgerMapping ledger_;
  HostProcess process_;
};

TEST(ChurnLedger, FieldsSitWhereTheControllerAndTheTestBothLookForThem) {
  ChurnLedgerMapping ledger;
  ASSERT_TRUE(ledger.Create());
  ChurnLedgerMapping other;
  ASSERT_TRUE(other.Open(ledger.Name()));
  other.Store(&ChurnLedger::hostProcessId, 0x11223344);
  other.Add(&ChurnLedger::duplicateResults, 2);
  other.Add(&ChurnLedger::duplicateResults, 3);
  other.Store(&ChurnLedger::holdingMutex, 1);
  const ChurnLedger seen = ledger.Read();
  uint8_t bytes[sizeof(ChurnLedger)];
  std::memcpy(bytes, &seen, sizeof(bytes));
  const uint8_t expected[sizeof(ChurnLedger)] = {
      0x43, 0x48, 0x52, 0x4E,  // magic "CHRN"
      0x44, 0x33, 0x22, 0x11,  // hostProcessId
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      5,    0,    0,    0,     // duplicateResults
      0, 0, 0, 0, 0, 0, 0, 0,
      1,    0,    0,    0,     // holdingMutex
  };
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(bytes)));
}

TEST(ChannelFaults, ControllerKilledAtRandomMomentsOfItsBatches) {
  Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
  std::mt19937 random(kKillSeed);
  const uint32_t rounds = 6;
  uint32_t answeredInAll = 0;
  for (uint32_t round = 0; round < rounds; ++round) {
    const DWORD killAfterMs = random() % 400;
    SCOPED_TRACE("round " + std::to_string(round) + ", killed " + std::to_string(killAfterMs) + " ms in");
    folder.ClearLog();
    ChurnRun churn;
    const std::wstring channelName = UniqueObjectName(L"churn");
    ASSERT_TRUE(churn.Start(folder.TessarkPath(), channelName, L"--seed=" + std::to_wstring(random())));
    ASSERT_TRUE(churn.WaitAnswered(1, 30000)) << "the churning controller never got going";
    Vx::VxUniqueHandle host = OpenHost(churn.Ledger().hostProcessId);
    ASSERT_TRUE(host.IsValid());
    ::Sleep(killAfterMs);
    churn.Process().Terminate();

    EXPECT_EQ(WaitEnded(host.Get(), kBoundMs), 0u) << "the host must end quietly with its controller";
    const ChurnLedger ledger = churn.Ledger();
    EXPECT_EQ(ledger.duplicateResults, 0u);
    EXPECT_EQ(ledger.strangerResults, 0u);
    EXPECT_EQ(ledger.batchesUnanswered, 0u);
    EXPECT_LE(ledger.resultsReceived, ledger.requestsSubmitted);
    answeredInAll += ledger.batchesAnswered;
    // The worker came back from the hub within the host's wait, so the hub was ended properly and
    // let go of its cloud client: nothing of the engine outlived the channel.
    const std::vector<std::string> log = folder.ReadLog();
    EXPECT_TRUE(HasLine(log, "uninitialize"));
    EXPECT_TRUE(HasLine(log, "destroy"));
  }
  std::printf("batches answered across %u kills: %u\n", rounds, answeredInAll);
}

struct AbandonCase {
  const char* label;
  const wchar_t* dieArgument;
};

TEST(ChannelFaults, ControllerThatEndsHoldingTheMutexLeavesItFreeBehindTheHost) {
  const AbandonCase cases[] = {
      {"host idle", L"--die-holding-mutex=3"},
      // The host has a fresh batch to read and must take the abandoned mutex to get at it.
      {"batch just submitted", L"--die-holding-mutex=3,busy"},
  };
  Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
  for (const AbandonCase& c : cases) {
    SCOPED_TRACE(c.label);
    ChurnRun churn;
    const std::wstring channelName = UniqueObjectName(L"abandon");
    ASSERT_TRUE(churn.Start(folder.TessarkPath(), channelName, c.dieArgument));
    ASSERT_TRUE(churn.WaitAnswered(1, 30000));
    Vx::VxUniqueHandle host = OpenHost(churn.Ledger().hostProcessId);
    ASSERT_TRUE(host.IsValid());
    // The channel the churning controller made, opened by name so it outlives that controller.
    Vx::Testing::WatchedChannel channel;
    ASSERT_TRUE(channel.Open(channelName));

    DWORD controllerCode = 1;
    ASSERT_TRUE(churn.Process().WaitForExit(30000, &controllerCode));
    EXPECT_EQ(controllerCode, 0u);
    EXPECT_EQ(churn.Ledger().holdingMutex, 1u);
    EXPECT_EQ(WaitEnded(host.Get(), kBoundMs), 0u);
    const Vx::ChannelHeader header = channel.Header();
    EXPECT_EQ(header.hostState, Vx::kHostStateClosing);
    EXPECT_EQ(header.stopFlag, 1);
    // The host took the abandoned mutex on its way out and gave it back.
    EXPECT_EQ(channel.TakeAndRelease(), static_cast<DWORD>(WAIT_OBJECT_0));
  }
}

// A channel over the scripted stand-in, driven from this process.
ChannelOptions ScriptedOptions() {
  ChannelOptions options;
  options.enginePath = ScriptedEnginePath();
  options.hostPath = HostPath();
  return options;
}

unsigned HoldTheMutexAndEnd(void* argument) {
  ChannelController* channel = static_cast<ChannelController*>(argument);
  if (::WaitForSingleObject(channel->Mutex()->Handle(), 5000) != WAIT_OBJECT_0) return 1;
  channel->SignalRequestEvent();
  ::Sleep(200);  // the host's reader is now waiting for the mutex
  return 0;      // ends owning it: the mutex is abandoned
}

TEST(ChannelFaults, ControllerThreadThatEndsHoldingTheMutexDoesNotStopTheHost) {
  ::SetEnvironmentVariableW(L"VX_ENGINE_SCRIPT", nullptr);
  ChannelController channel(ScriptedOptions());
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kBoundMs)) << Narrow(channel.LastErrorText());
  {
    ChannelController::HeaderLock lock(channel.Mutex());
    Vx::ChannelHeader* header = channel.RawHeader();
    for (uint32_t i = 0; i < 4; ++i) {
      const Vx::ChannelRequest request = Vx::Controller::MakeRequest(0x700 + i, Vx::Controller::FilledDigest(7));
      std::memcpy(channel.RawView() + header->requestOffset + i * 36, &request, sizeof(request));
    }
    header->requestCount = 4;
  }
  Vx::VxUniqueHandle holder(::CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(&HoldTheMutexAndEnd),
                                           &channel, 0, nullptr));
  ASSERT_TRUE(holder.IsValid());
  ASSERT_EQ(::WaitForSingleObject(holder.Get(), 10000), WAIT_OBJECT_0);
  DWORD holderCode = 1;
  ::GetExitCodeThread(holder.Get(), &holderCode);
  ASSERT_EQ(holderCode, 0u);

  std::vector<uint32_t> tags;
  std::vector<ScanResult> results;
  const ULONGLONG deadline = ::GetTickCount64() + kBoundMs;
  while (tags.size() < 4 && ::GetTickCount64() < deadline) {
    ::WaitForSingleObject(channel.ResultEventHandle(), 200);
    for (const Vx::ChannelResult& r : channel.TakeRawResults()) tags.push_back(r.userData0);
  }
  EXPECT_EQ(tags, (std::vector<uint32_t>{0x700, 0x701, 0x702, 0x703}));
  // And it serves on as before.
  ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::FilledDigest(1), Vx::Controller::FilledDigest(2)}, &tags));
  EXPECT_TRUE(channel.ReceiveAll(&results, kBoundMs)) << Narrow(channel.LastErrorText());
  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(kBoundMs, &exitCode));
  EXPECT_EQ(exitCode, 0u);
}

TEST(ChannelFaults, EngineThatHangsUntilCancelledHoldsItsBatchesAndTheHostStillEnds) {
  Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
  const std::wstring enteredName = UniqueObjectName(L"hang");
  Vx::VxUniqueHandle entered(::CreateEventW(nullptr, TRUE, FALSE, enteredName.c_str()));
  ASSERT_TRUE(folder.WriteScript("query block " + Narrow(enteredName) + "\n"));
  ChannelOptions options;
  options.enginePath = folder.TessarkPath();
  options.engineFlags = Vx::ENGINE_ND;
  options.hostPath = HostPath();
  ChannelController channel(options);
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kBoundMs)) << Narrow(channel.LastErrorText());

  std::vector<uint32_t> tags;
  ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::FilledDigest(1), Vx::Controller::FilledDigest(2)}, &tags));
  ASSERT_EQ(::WaitForSingleObject(entered.Get(), kBoundMs), WAIT_OBJECT_0) << "the lookup never started";
  // A second batch while the first hangs is taken out of the area, and waits behind the first.
  ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::FilledDigest(3)}, &tags));
  std::vector<ScanResult> results;
  EXPECT_FALSE(channel.Receive(&results, 500));
  Vx::Controller::HostStatus status = channel.Status();
  EXPECT_EQ(status.requestCount, 0u);
  EXPECT_EQ(status.resultCount, 0u);
  EXPECT_EQ(status.hostState, Vx::kHostStateBatchToEngine);

  const ULONGLONG stoppedAt = ::GetTickCount64();
  ASSERT_TRUE(channel.RequestStop());
  EXPECT_EQ(WaitEnded(channel.Host().Handle(), kHostEndAfterStopMs), 0u);
  std::printf("host ended %llu ms after the stop\n", ::GetTickCount64() - stoppedAt);
  status = channel.Status();
  EXPECT_EQ(status.hostState, Vx::kHostStateClosing);
  // Nothing half-made reached the area: neither batch was answered.
  EXPECT_EQ(status.resultCount, 0u);
  // The hub was not torn down under its running lookup.
  const std::vector<std::string> log = folder.ReadLog();
  EXPECT_FALSE(HasLine(log, "uninitialize"));
}

// Waits for results from whichever host serves the channel now.
std::vector<uint32_t> CollectTags(ChannelController& channel, size_t count, DWORD milliseconds) {
  std::vector<uint32_t> tags;
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  while (tags.size() < count && ::GetTickCount64() < deadline) {
    ::WaitForSingleObject(channel.ResultEventHandle(), 100);
    for (const Vx::ChannelResult& r : channel.TakeRawResults()) tags.push_back(r.userData0);
  }
  return tags;
}

void WriteEnginePath(ChannelController& channel, const std::wstring& path) {
  ChannelController::HeaderLock lock(channel.Mutex());
  std::memcpy(channel.RawView() + Vx::kEnginePathOffset, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
}

struct CrashCase {
  const char* label;
  const wchar_t* fault;
  bool readyFirst;  // the crash comes with the first batch, not while binding
};

TEST(ChannelFaults, EngineLibraryThatCrashesEndsItsHostAndTheChannelServesTheNext) {
  const CrashCase cases[] = {
      {"crash in InitQuery", Vx::Testing::kFaultCrashInInit, false},
      {"crash in Query", Vx::Testing::kFaultCrashInQuery, true},
  };
  // Inherited by the hosts on Windows, where a crash would otherwise wait on an error dialog. (Wine
  // starts its debugger regardless; it prints a backtrace and ends the process.)
  const UINT errorMode = ::SetErrorMode(SEM_NOGPFAULTERRORBOX);
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.label);
    ::SetEnvironmentVariableW(Vx::Testing::kFaultEngineVariable, c.fault);
    ::SetEnvironmentVariableW(L"VX_ENGINE_SCRIPT", nullptr);
    // Laid out for the longer of the two paths, so the sound one fits later without touching the
    // request area.
    ChannelController channel(ScriptedOptions());
    ASSERT_TRUE(channel.Create());
    WriteEnginePath(channel, FaultEnginePath());
    const std::vector<uint8_t> before = SnapshotView(channel);
    ASSERT_TRUE(channel.StartHost());
    if (c.readyFirst) {
      ASSERT_TRUE(channel.WaitReady(kBoundMs)) << Narrow(channel.LastErrorText());
      std::vector<uint32_t> tags;
      ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::FilledDigest(9)}, &tags));
      std::vector<ScanResult> results;
      const ULONGLONG askedAt = ::GetTickCount64();
      // The controller learns of the host's end from its process, not from a time-out.
      EXPECT_FALSE(channel.ReceiveAll(&results, 60000));
      EXPECT_LT(::GetTickCount64() - askedAt, 30000u);
      EXPECT_TRUE(results.empty());
    } else {
      EXPECT_FALSE(channel.WaitReady(kBoundMs));
    }
    DWORD code = 0;
    ASSERT_TRUE(channel.Host().WaitForExit(kBoundMs, &code));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << "the fault is the host's end, not hidden";
    if (!c.readyFirst) {
      // Binding wrote nothing before the engine's fault.
      EXPECT_EQ(FirstDifference(before, SnapshotView(channel)), "");
    }

    // The controller points the channel at a sound engine and starts a new host on it.
    ::SetEnvironmentVariableW(Vx::Testing::kFaultEngineVariable, nullptr);
    WriteEnginePath(channel, ScriptedEnginePath());
    HostProcess second;
    ASSERT_TRUE(second.Start(HostPath(), L"--shm=" + channel.ChannelName()));
    std::vector<Vx::ChannelRequest> requests = {Vx::Controller::MakeRequest(0x900, Vx::Controller::FilledDigest(4)),
                                                Vx::Controller::MakeRequest(0x901, Vx::Controller::FilledDigest(5))};
    ASSERT_TRUE(channel.Submit(requests));
    EXPECT_EQ(CollectTags(channel, 2, kBoundMs), (std::vector<uint32_t>{0x900, 0x901}))
        << Narrow(channel.DescribeStatus());
    ASSERT_TRUE(channel.RequestStop());
    DWORD secondCode = 1;
    EXPECT_TRUE(second.WaitForExit(kBoundMs, &secondCode));
    EXPECT_EQ(secondCode, 0u);
  }
  ::SetErrorMode(errorMode);
}

}  // namespace
}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
