// The engine hub behind a real scan host, with the stand-in Nubrel as its own cloud: verdicts and
// names reach the controller, a failed lookup arrives as no answer, alone or beside a 360 engine,
// and no usable engine fails the binding.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "testing/e2e_support/host_batches.h"
#include "testing/e2e_support/hub_folder.h"
#include "testing/e2e_support/sample_digests.h"

namespace {

using namespace Vx::Testing;

TEST(HubEndToEndTest, OwnCloudVerdictsAndNamesReachTheController) {
  HubFolder folder(HubFolderLayout{});
  ASSERT_TRUE(folder.Ready());
  const std::string longName = "Trojan.Forty.Characters.Long.Name.abcdef";
  struct Row {
    int verdictByte;  // -1: not answered
    std::string name;
    uint32_t ndVerdict;
    std::wstring ndName;
  };
  const std::vector<Row> rows = {
      {1, "Level.Zero", 3, L"Level.Zero"},
      {2, "Level.One", 4, L"Level.One"},
      {3, "Level.Two", 5, L"Level.Two"},
      {4, longName, 6, std::wstring(longName.begin(), longName.begin() + 31)},
      {9, "", 1, L""},
      {0, "", 1, L""},
      {-1, "", 1, L""},
  };
  std::vector<Digest> digests;
  std::string script;
  for (size_t i = 0; i < rows.size(); ++i) {
    digests.push_back(SampleDigest(static_cast<uint32_t>(i + 1)));
    if (rows[i].verdictByte >= 0) {
      script += "answer " + Hex(digests[i]) + " " + std::to_string(rows[i].verdictByte) +
                (rows[i].name.empty() ? "" : " " + rows[i].name) + "\n";
    }
  }
  ASSERT_TRUE(folder.WriteNdScript(script));

  ChannelController channel(folder.Options(Vx::ENGINE_ND));
  ASSERT_TRUE(StartReadyHost(channel));
  const std::vector<ScanResult> results = RunBatch(channel, digests);
  ASSERT_EQ(results.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "digest " << i);
    ExpectOwnCloudAlone(results[i], rows[i].ndVerdict, rows[i].ndName);
  }

  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  // The host ended the engine context before it unloaded the hub.
  const std::vector<std::string> log = folder.ReadNdLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "uninitialize");
  EXPECT_EQ(log.back(), "destroy");
}

// With the own cloud as the only engine, its failed lookup makes the whole call fail, and the host
// then reports "no answer" for it; the engine stays bound for the next batch.
TEST(HubEndToEndTest, AFailedLookupArrivesAsNoAnswerAndTheNextBatchIsAnswered) {
  HubFolder folder(HubFolderLayout{});
  ASSERT_TRUE(folder.Ready());
  ASSERT_TRUE(folder.WriteNdScript("query fail\n"));
  ChannelController channel(folder.Options(Vx::ENGINE_ND));
  ASSERT_TRUE(StartReadyHost(channel));

  const std::vector<Digest> digests = {SampleDigest(40), SampleDigest(41)};
  // The hub answered false: the own cloud's fields say "no answer", the engines not selected stay 1.
  for (const ScanResult& result : RunBatch(channel, digests)) ExpectOwnCloudAlone(result, 0, L"");

  ASSERT_TRUE(folder.WriteNdScript("answer " + Hex(digests[1]) + " 3 Backdoor.Second\n"));
  const std::vector<ScanResult> second = RunBatch(channel, digests);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].ndVerdict, 1u);
  EXPECT_EQ(second[1].ndVerdict, 5u);
  EXPECT_EQ(second[1].ndThreatName, L"Backdoor.Second");
  EXPECT_TRUE(channel.Stop(kStopMs));
}

// With a second engine beside the own cloud, a batch on which one lookup fails still succeeds, and
// the failed engine's fields arrive as "no answer" (0) while the other's verdicts come through.
TEST(HubEndToEndTest, BesideA360EngineAFailedLookupArrivesAsNoAnswer) {
  struct Case {
    const char* name;
    const char* nubrelScript;
    const wchar_t* qhScript;
    uint32_t ndVerdict;
    std::wstring ndName;
    uint32_t qhVerdict;
    std::wstring qhName;
  };
  const Digest digest = SampleDigest(60);
  const std::string answer = "answer " + Hex(digest) + " 2 Worm.Own.Cloud\n";
  const Case cases[] = {
      {"own cloud fails", "query fail\n", L"default=5|Heur.Qh", 0, L"", 6, L"Heur.Qh"},
      {"360 fails", answer.c_str(), L"lookup=fail;default=5|Heur.Qh", 4, L"Worm.Own.Cloud", 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HubFolderLayout layout;
    layout.ndScript = c.nubrelScript;
    layout.qh = true;
    layout.qhScript = c.qhScript;  // inherited by the host
    HubFolder folder(layout);
    ASSERT_TRUE(folder.Ready());

    ChannelController channel(folder.Options(Vx::ENGINE_ND | Vx::ENGINE_QH));
    ASSERT_TRUE(StartReadyHost(channel));
    const std::vector<ScanResult> results = RunBatch(channel, {digest});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].ndVerdict, c.ndVerdict);
    EXPECT_EQ(results[0].ndThreatName, c.ndName);
    EXPECT_EQ(results[0].qhVerdict, c.qhVerdict);
    EXPECT_EQ(results[0].qhThreatName, c.qhName);
    EXPECT_EQ(results[0].qmVerdict, 1u);
    EXPECT_TRUE(channel.Stop(kStopMs));
  }
}

TEST(HubEndToEndTest, NoUsableEngineFailsTheBindingWithError2) {
  for (uint32_t flags : {0u, 8u}) {
    SCOPED_TRACE(testing::Message() << "engineFlags " << flags);
    HubFolder folder(HubFolderLayout{});
    ASSERT_TRUE(folder.Ready());
    ChannelController channel(folder.Options(flags));
    ASSERT_TRUE(channel.Create());
    ASSERT_TRUE(channel.StartHost());
    // The host closes the channel on its own; its closing state can look like readiness for a
    // moment, so the test waits for its end rather than asking whether it became ready.
    EXPECT_TRUE(channel.Host().WaitForExit(kStopMs));
    EXPECT_EQ(channel.Status().errorCode, 2u) << StatusText(channel);
    EXPECT_NE(channel.Status().hostState, static_cast<uint32_t>(Vx::kHostStateReady));
    EXPECT_TRUE(folder.ReadNdLog().empty());
  }
}

}  // namespace
