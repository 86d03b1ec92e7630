// The recovering session over a real Corvane.exe and the scripted stand-in engine hub: a batch the
// engine never answers in time, and a host that dies mid-batch, each cost that host only; a fresh
// host on a new channel serves the next batch; late and doubled answers stay out of a batch.
#include "controller/recovering_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"
#include "testing/scripted_engine/engine_script.h"
#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Controller {
namespace {

constexpr DWORD kReadyMs = 60000;
constexpr DWORD kGenerousMs = 60000;

std::vector<Digest> Digests(size_t count, uint8_t seed) {
  std::vector<Digest> digests;
  for (size_t i = 0; i < count; ++i) digests.push_back(FilledDigest(static_cast<uint8_t>(seed + i)));
  return digests;
}

class RecoveringSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(script_.Create());
    script_->verdicts[0] = 6;
    script_->verdicts[1] = 1;
    script_->verdicts[2] = 1;
    options_.enginePath = Vx::Testing::ProgramFolder() + L"ScriptedEngine.dll";
    options_.engineFlags = ENGINE_ND;
    options_.requestCapacity = 16;
    options_.resultCapacity = 16;
  }

  // The host process the stand-in saw last, opened so that its end can be waited for.
  VxUniqueHandle OpenLastHost() {
    return VxUniqueHandle(::OpenProcess(SYNCHRONIZE, FALSE, script_->hostProcessId));
  }

  void ExpectAnswered(RecoveringSession& session, uint8_t seed) {
    const std::vector<Digest> digests = Digests(3, seed);
    size_t reported = 0;
    const BatchReply reply = session.RunBatch(digests, kGenerousMs, [&](size_t n) { reported = n; });
    ASSERT_EQ(reply.outcome, BatchOutcome::kAnswered) << std::string(reply.reason.begin(), reply.reason.end());
    ASSERT_EQ(reply.tags.size(), digests.size());
    ASSERT_EQ(reply.results.size(), digests.size());
    EXPECT_EQ(reported, digests.size());
    for (const ScanResult& result : reply.results) {
      EXPECT_NE(std::find(reply.tags.begin(), reply.tags.end(), result.userData0), reply.tags.end());
      EXPECT_EQ(result.ndVerdict, 6u);
    }
  }

  Testing::EngineScriptMapping script_;
  ChannelOptions options_;
};

TEST_F(RecoveringSessionTest, ALostBatchCostsItsHostAndAFreshOneServesTheNext) {
  enum class Loss { kEngineNeverReturns, kHostDies };
  for (const Loss loss : {Loss::kEngineNeverReturns, Loss::kHostDies}) {
    SCOPED_TRACE(loss == Loss::kEngineNeverReturns ? "engine never returns" : "host dies");
    RecoveringSession session(options_);
    ASSERT_TRUE(session.Start(kReadyMs)) << std::string(session.LastErrorText().begin(), session.LastErrorText().end());
    ExpectAnswered(session, 1);
    const std::wstring firstChannel = session.Channel()->ChannelName();
    VxUniqueHandle firstHost = OpenLastHost();
    ASSERT_TRUE(firstHost.IsValid());

    script_->queryMode = Testing::kQueryBlock;
    script_->blockLimitMs = 10 * 60 * 1000;  // longer than the whole test: held until its host ends
    ::ResetEvent(script_.EnteredEvent());
    DWORD timeoutMs = kGenerousMs;
    std::thread killer;
    if (loss == Loss::kEngineNeverReturns) {
      timeoutMs = 1500;
    } else {
      // The host ends while its engine holds the batch.
      const DWORD hostId = script_->hostProcessId;
      HANDLE entered = script_.EnteredEvent();
      killer = std::thread([entered, hostId] {
        if (::WaitForSingleObject(entered, kGenerousMs) != WAIT_OBJECT_0) return;
        VxUniqueHandle host(::OpenProcess(PROCESS_TERMINATE, FALSE, hostId));
        if (host.IsValid()) ::TerminateProcess(host.Get(), 0xBAD);
      });
    }
    const BatchReply lost = session.RunBatch(Digests(2, 0x40), timeoutMs, nullptr);
    if (killer.joinable()) killer.join();
    EXPECT_EQ(lost.outcome, loss == Loss::kEngineNeverReturns ? BatchOutcome::kTimedOut : BatchOutcome::kHostEnded);
    EXPECT_TRUE(lost.results.empty());
    EXPECT_FALSE(lost.reason.empty());

    script_->queryMode = Testing::kQueryAnswer;
    ASSERT_TRUE(session.Recover(kReadyMs)) << std::string(session.LastErrorText().begin(), session.LastErrorText().end());
    EXPECT_EQ(session.Restarts(), 1u);
    EXPECT_NE(session.Channel()->ChannelName(), firstChannel) << "a new channel for the new host";
    EXPECT_EQ(::WaitForSingleObject(firstHost.Get(), 0), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the stuck host is gone once Recover returns";
    ExpectAnswered(session, 0x20);
    EXPECT_TRUE(session.Stop(kGenerousMs));
  }
}

// A batch's reply carries each of its own tags at most once: the late answer of a batch that timed
// out, arriving during the next one, and a doubled answer are both dropped.
TEST_F(RecoveringSessionTest, ALateOrDoubledAnswerIsNotTakenIntoTheBatch) {
  RecoveringSession session(options_);
  ASSERT_TRUE(session.Start(kReadyMs)) << std::string(session.LastErrorText().begin(), session.LastErrorText().end());
  auto expectOwnTagsOnce = [](const BatchReply& reply) {
    std::vector<uint32_t> seen;
    for (const ScanResult& result : reply.results) {
      EXPECT_NE(std::find(reply.tags.begin(), reply.tags.end(), result.userData0), reply.tags.end())
          << "tag " << result.userData0 << " is not of this batch";
      EXPECT_EQ(std::count(seen.begin(), seen.end(), result.userData0), 0) << "tag " << result.userData0 << " twice";
      seen.push_back(result.userData0);
    }
  };

  // Late: the engine holds the first batch past its time-out and answers it once the next is sent.
  script_->queryMode = Testing::kQueryBlock;
  script_->blockLimitMs = kGenerousMs;
  script_.Rearm();
  const BatchReply timedOut = session.RunBatch(Digests(2, 0x40), 1500, nullptr);
  ASSERT_EQ(timedOut.outcome, BatchOutcome::kTimedOut);
  ASSERT_EQ(::WaitForSingleObject(script_.EnteredEvent(), kGenerousMs), static_cast<DWORD>(WAIT_OBJECT_0));
  script_->queryMode = Testing::kQueryAnswer;
  script_.Release();
  const BatchReply next = session.RunBatch(Digests(3, 0x50), kGenerousMs, nullptr);
  EXPECT_EQ(next.outcome, BatchOutcome::kAnswered) << std::string(next.reason.begin(), next.reason.end());
  EXPECT_EQ(next.results.size(), 3u);
  expectOwnTagsOnce(next);
  EXPECT_EQ(script_->queriesReturned, 2u) << "the late batch was answered";

  // Doubled: the host answers the first request twice and the last never, so the batch cannot
  // complete; its time-out only ends the wait.
  script_->doubleFirstAnswer = 1;
  const BatchReply doubled = session.RunBatch(Digests(3, 0x60), 3000, nullptr);
  EXPECT_EQ(doubled.outcome, BatchOutcome::kTimedOut);
  EXPECT_EQ(doubled.results.size(), 2u);
  expectOwnTagsOnce(doubled);
  EXPECT_EQ(script_->queriesReturned, 3u);
  EXPECT_TRUE(session.Stop(kGenerousMs));
}

}  // namespace
}  // namespace Controller
}  // namespace Vx
