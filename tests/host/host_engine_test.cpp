// Binding the engine and what its answers become: refused engines, null handles, false answers.
#include "tests/host/host_fixture.h"

#include <cstring>

namespace Vx {
namespace Testing {
namespace Host {
namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;
using Vx::Controller::ScanResult;

class HostEngineTest : public HostFixture {};

// One way for binding to fail, either through the path or mode the engine is given or through a
// change made to the mapping before the host starts.
struct BindingFailureCase {
  const wchar_t* label;
  std::wstring enginePath;
  uint32_t initMode;
  // Called under the channel's mutex after Create and before StartHost, so the host never sees the
  // unchanged mapping.
  void (*corrupt)(ChannelController& channel);
  // Tells how far binding came: 0 if it failed before InitQuery was called, 1 if InitQuery ran but
  // gave no handle.
  uint32_t expectedInitCalls;
};

TEST_F(HostEngineTest, EngineThatCannotBeBoundGivesErrorTwoThenClosed) {
  auto none = [](ChannelController&) {};
  const BindingFailureCase cases[] = {
      {L"missing library", Vx::Testing::ProgramFolder() + L"NoSuchEngine.dll", Vx::Testing::kInitCreateHandle, none, 0},
      {L"library without CancelQuery", EngineWithoutCancelPath(), Vx::Testing::kInitCreateHandle, none, 0},
      {L"InitQuery leaves the handle null", EnginePath(), Vx::Testing::kInitLeaveHandleNull, none, 1},
      {L"path longer than a path buffer", Vx::Testing::ProgramFolder() + std::wstring(600, L'a') + L".dll",
       Vx::Testing::kInitCreateHandle, none, 0},
      {L"path without terminator", EnginePath(), Vx::Testing::kInitCreateHandle,
       [](ChannelController& channel) {
         uint8_t* view = channel.RawView();
         // Fills the mapping from the engine path to its end with the UTF-16 letter A (bytes 41
         // 00), leaving no zero character to stop at. The test on at + 1 keeps each pair inside
         // the view: with 5 bytes left, two pairs are written and the last byte stays as it was.
         for (size_t at = Vx::kEnginePathOffset; at + 1 < channel.RawViewSize(); at += 2) {
           view[at] = 'A';
           view[at + 1] = 0;
         }
       },
       0},
  };
  for (const BindingFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The script lives as long as the fixture and is shared by the cases, so counts from the last
    // host would add to this one's.
    script_->initCalls = 0;
    script_->uninitCalls = 0;
    script_->initMode = c.initMode;
    ChannelOptions options;
    options.enginePath = c.enginePath;
    ChannelController& channel = MakeChannel(options);
    {
      // The lock ends with this block, before the host starts; held longer, it would keep the host
      // waiting for the mutex.
      ChannelController::HeaderLock lock(channel.Mutex());
      c.corrupt(channel);
    }
    ASSERT_TRUE(channel.StartHost());
    // WaitReady must fail because the host ends without becoming ready; the 20 seconds are just an
    // upper bound.
    EXPECT_FALSE(channel.WaitReady(20000));
    EXPECT_EQ(WaitHostExit(), 0);
    const Vx::Controller::HostStatus status = channel.Status();
    EXPECT_EQ(status.errorCode, Vx::kChannelErrorEngineBinding);
    EXPECT_EQ(status.hostState, Vx::kHostStateClosing);
    EXPECT_EQ(script_->initCalls, c.expectedInitCalls);
    // Zero even where InitQuery ran: without a handle there is nothing to uninitialise.
    EXPECT_EQ(script_->uninitCalls, 0u);
  }
}

TEST_F(HostEngineTest, FalseAnswerIsNoAnswerFromEverySelectedEngineWhateverTheEngineWrote) {
  script_->queryMode = Vx::Testing::kQueryAnswerFalse;
  script_->verdicts[0] = 3;
  script_->verdicts[1] = 5;
  script_->verdicts[2] = 6;
  wcscpy(script_->names[0], L"nd-%u");
  wcscpy(script_->names[1], L"qm");
  wcscpy(script_->names[2], L"qh");
  // 0 for each engine the channel selected, 1 (never asked) for the others.
  const struct {
    uint32_t flags;
    uint32_t nd, qm, qh;
  } cases[] = {
      {Vx::ENGINE_ND | Vx::ENGINE_QM | Vx::ENGINE_QH, 0, 0, 0},
      {Vx::ENGINE_ND, 0, 1, 1},
      {Vx::ENGINE_QM | Vx::ENGINE_QH, 1, 0, 0},
  };
  uint32_t queries = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ChannelOptions options;
    options.engineFlags = c.flags;
    ChannelController& channel = StartReadyChannel(options);
    std::vector<uint32_t> tags;
    ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::FilledDigest(1), Vx::Controller::FilledDigest(2)}, &tags));
    std::vector<ScanResult> results;
    ASSERT_TRUE(channel.ReceiveAll(&results, 20000)) << channel.LastErrorText();
    ASSERT_EQ(results.size(), 2u);
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].userData0, tags[i]);
      EXPECT_EQ(results[i].ndVerdict, c.nd);
      EXPECT_EQ(results[i].qmVerdict, c.qm);
      EXPECT_EQ(results[i].qhVerdict, c.qh);
      EXPECT_EQ(results[i].ndThreatName, L"");
      EXPECT_EQ(results[i].qmThreatName, L"");
      EXPECT_EQ(results[i].qhThreatName, L"");
    }
    // The engine was called; its false answer is no channel error.
    EXPECT_EQ(script_->queriesReturned, ++queries);
    EXPECT_EQ(channel.Status().errorCode, Vx::kChannelErrorNone);
  }
}

}  // namespace
}  // namespace Host
}  // namespace Testing
}  // namespace Vx
