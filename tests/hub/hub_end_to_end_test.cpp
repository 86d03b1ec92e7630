#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "standin_fixture.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"

namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;
using Vx::Controller::Digest;
using Vx::Controller::ScanResult;
using VxStandIn::Folder;

constexpr DWORD kReadyMs = 30000;
constexpr DWORD kResultsMs = 60000;
constexpr DWORD kStopMs = 20000;

Digest MakeDigest(uint8_t seed) {
  Digest digest(16);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(seed * 17 + i);
  return digest;
}

std::string Hex(const Digest& digest) {
  uint8_t raw[16];
  std::copy(digest.begin(), digest.end(), raw);
  return VxStandIn::DigestHex(raw);
}

std::string StatusText(ChannelController& channel) {
  const std::wstring text = channel.DescribeStatus();
  return std::string(text.begin(), text.end());
}

ChannelOptions OverTheStandIn(const Folder& folder, uint32_t engineFlags) {
  ChannelOptions options;
  options.enginePath = folder.TessarkPath();
  options.engineFlags = engineFlags;
  return options;
}

// Submits the digests and gives back the results by the index of their digest.
std::vector<ScanResult> RunBatch(ChannelController& channel, const std::vector<Digest>& digests) {
  std::vector<uint32_t> tags;
  EXPECT_TRUE(channel.SubmitDigests(digests, &tags));
  std::vector<ScanResult> received;
  EXPECT_TRUE(channel.ReceiveAll(&received, kResultsMs)) << StatusText(channel);
  std::map<uint32_t, ScanResult> byTag;
  for (const ScanResult& result : received) byTag[result.userData0] = result;
  std::vector<ScanResult> ordered;
  for (uint32_t tag : tags) ordered.push_back(byTag[tag]);
  return ordered;
}

TEST(HubEndToEndTest, OwnCloudVerdictsAndNamesReachTheController) {
  Folder folder(Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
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
    digests.push_back(MakeDigest(static_cast<uint8_t>(i + 1)));
    if (rows[i].verdictByte >= 0) {
      script += "answer " + Hex(digests[i]) + " " + std::to_string(rows[i].verdictByte) +
                (rows[i].name.empty() ? "" : " " + rows[i].name) + "\n";
    }
  }
  ASSERT_TRUE(folder.WriteScript(script));

  ChannelController channel(OverTheStandIn(folder, Vx::ENGINE_ND));
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs)) << StatusText(channel);
  const std::vector<ScanResult> results = RunBatch(channel, digests);
  ASSERT_EQ(results.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "digest " << i);
    EXPECT_EQ(results[i].ndVerdict, rows[i].ndVerdict);
    EXPECT_EQ(results[i].ndThreatName, rows[i].ndName);
    EXPECT_EQ(results[i].qmVerdict, 1u);
    EXPECT_EQ(results[i].qhVerdict, 1u);
    EXPECT_EQ(results[i].qmThreatName, L"");
    EXPECT_EQ(results[i].qhThreatName, L"");
  }

  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  // The host ended the engine context before it unloaded the hub.
  const std::vector<std::string> log = folder.ReadLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "uninitialize");
  EXPECT_EQ(log.back(), "destroy");
}

// With the own cloud as the only engine, its failed lookup makes the whole call fail, and the host
// then reports its defaults; the engine stays bound for the next batch.
TEST(HubEndToEndTest, AFailedLookupGivesTheHostDefaultsAndTheNextBatchIsAnswered) {
  Folder folder(Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
  ASSERT_TRUE(folder.WriteScript("query fail\n"));
  ChannelController channel(OverTheStandIn(folder, Vx::ENGINE_ND));
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs));

  const std::vector<Digest> digests = {MakeDigest(40), MakeDigest(41)};
  for (const ScanResult& result : RunBatch(channel, digests)) {
    EXPECT_EQ(result.ndVerdict, 1u);
    EXPECT_EQ(result.ndThreatName, L"");
    EXPECT_EQ(result.qmVerdict, 1u);
    EXPECT_EQ(result.qhVerdict, 1u);
  }

  ASSERT_TRUE(folder.WriteScript("answer " + Hex(digests[1]) + " 3 Backdoor.Second\n"));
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
  const Digest digest = MakeDigest(60);
  const std::string answer = "answer " + Hex(digest) + " 2 Worm.Own.Cloud\n";
  const Case cases[] = {
      {"own cloud fails", "query fail\n", L"default=5|Heur.Qh", 0, L"", 6, L"Heur.Qh"},
      {"360 fails", answer.c_str(), L"lookup=fail;default=5|Heur.Qh", 4, L"Worm.Own.Cloud", 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QhStandIn::QhComponentDirectory directory(QhStandIn::DirectoryLayout{});
    ASSERT_TRUE(directory.Ready());
    const std::wstring bin = VxStandIn::ProgramDirectory();
    ASSERT_TRUE(directory.Add(bin + L"Tessark.dll", L"Tessark.dll"));
    ASSERT_TRUE(directory.Add(bin + L"stand_in_nubrel.dll", L"Nubrel.dll"));
    ASSERT_TRUE(VxStandIn::WriteScriptIn(directory.Path(), c.nubrelScript));
    QhStandIn::QhScriptScope qhScript(c.qhScript);  // inherited by the host

    ChannelOptions options;
    options.enginePath = directory.Path() + L"Tessark.dll";
    options.engineFlags = Vx::ENGINE_ND | Vx::ENGINE_QH;
    ChannelController channel(options);
    ASSERT_TRUE(channel.Create());
    ASSERT_TRUE(channel.StartHost());
    ASSERT_TRUE(channel.WaitReady(kReadyMs)) << StatusText(channel);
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
    Folder folder(Folder::kWithDestroyObject);
    ASSERT_TRUE(folder.IsReady());
    ChannelController channel(OverTheStandIn(folder, flags));
    ASSERT_TRUE(channel.Create());
    ASSERT_TRUE(channel.StartHost());
    // The host closes the channel on its own; its closing state can look like readiness for a
    // moment, so the test waits for its end rather than asking whether it became ready.
    EXPECT_TRUE(channel.Host().WaitForExit(kStopMs));
    EXPECT_EQ(channel.Status().errorCode, 2u) << StatusText(channel);
    EXPECT_NE(channel.Status().hostState, static_cast<uint32_t>(Vx::kHostStateReady));
    EXPECT_TRUE(folder.ReadLog().empty());
  }
}

}  // namespace
