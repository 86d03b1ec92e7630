// The maker's cloud verdicts, end to end: the reference server's database -> the real Nubrel.dll ->
// the real Tessark.dll -> Corvane.exe -> the controller's result records.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cloud/transport/exchange_limits.h"
#include "testing/cloud_server/cloud_server_fixture.h"
#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "testing/e2e_support/host_batches.h"
#include "testing/e2e_support/hub_folder.h"
#include "testing/e2e_support/sample_digests.h"

namespace {

using namespace Vx::Testing;
using Vx::Testing::VxCloudServerProcess;

// A copy of the real hub with the real cloud client beside it, as a suite installs them.
HubFolderLayout RealCloudLayout() {
  HubFolderLayout layout;
  layout.ownCloud = OwnCloud::kReal;
  return layout;
}

std::vector<std::string> Exchanges(VxCloudServerProcess& server) {
  std::vector<std::string> seen;
  for (const Json::Value& e : server.Log()) {
    seen.push_back(e["type"].asString() + ":" + e["status"].asString());
    // A forgotten session is the server's own doing; any other fault is a request that did not check out.
    if (!e["fault"].isNull() && e["status"].asString() != "ERR_007") ADD_FAILURE() << "server rejected a request: " << e["fault"].asString();
  }
  return seen;
}

TEST(CloudEndToEndTest, TheServersVerdictsAndNamesReachTheController) {
  VxCloudServerProcess server;
  ASSERT_TRUE(server.Start());
  HubFolder hub(RealCloudLayout());
  ASSERT_TRUE(hub.Ready());

  const std::string longName = "Trojan.Forty.Characters.Long.Name.abcdef";
  struct Row {
    const char* level;  // null: unknown to the server
    std::string name;
    uint32_t ndVerdict;
    std::wstring ndName;
  };
  const std::vector<Row> rows = {
      {"0", "", 3, L""},
      {"1", "Adware.Level.One", 4, L"Adware.Level.One"},
      {"2", "Trojan.Level.Two", 5, L"Trojan.Level.Two"},
      {"3", longName, 6, std::wstring(longName.begin(), longName.begin() + 31)},
      {"3", "\xD0\x92\xD0\xB8\xD1\x80\xD1\x83\xD1\x81", 6, L"\u0412\u0438\u0440\u0443\u0441"},
      {"7", "Odd.Level", 1, L"Odd.Level"},
      {nullptr, "", 1, L""},
  };
  std::vector<Digest> digests;
  Json::Value add(Json::arrayValue);
  for (size_t i = 0; i < rows.size(); ++i) {
    digests.push_back(SampleDigest(static_cast<uint32_t>(i + 1)));
    if (!rows[i].level) continue;
    Json::Value row(Json::arrayValue);
    row.append(Hex(digests[i]));
    row.append(rows[i].level);
    row.append(rows[i].name);
    add.append(row);
  }
  Json::Value request;
  request["op"] = "verdicts";
  request["add"] = add;
  ASSERT_TRUE(server.Control(request.toStyledString())["ok"].asBool());

  ChannelController channel(hub.Options(Vx::ENGINE_ND));
  ASSERT_TRUE(StartReadyHost(channel));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first batch" : "second batch");
    const std::vector<ScanResult> results = RunBatch(channel, digests);
    ASSERT_EQ(results.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "digest " << i);
      // A level the hub does not know still carries its name; an unknown digest has none.
      ExpectOwnCloudAlone(results[i], rows[i].ndVerdict, rows[i].ndName);
    }
  }
  // One login for the host's life; each batch is one lookup carrying all of its digests.
  EXPECT_EQ(Exchanges(server), (std::vector<std::string>{"login:SUCC", "query:SUCC", "query:SUCC"}));
  EXPECT_EQ(server.Log()[1]["batch"].asInt(), static_cast<int>(rows.size()));

  // The server forgets the session: the next batch logs in again within the same lookup.
  ASSERT_TRUE(server.Control(R"({"op":"expire"})")["ok"].asBool());
  const std::vector<ScanResult> afterExpiry = RunBatch(channel, {digests[2]});
  ASSERT_EQ(afterExpiry.size(), 1u);
  EXPECT_EQ(afterExpiry[0].ndVerdict, 5u);
  EXPECT_EQ(afterExpiry[0].ndThreatName, L"Trojan.Level.Two");
  EXPECT_EQ(Exchanges(server), (std::vector<std::string>{"login:SUCC", "query:SUCC", "query:SUCC", "query:ERR_007",
                                                         "login:SUCC", "query:SUCC"}));

  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
  EXPECT_EQ(exitCode, 0u);
}

// A server that refuses the login leaves the own cloud without an answer, and the host says so.
TEST(CloudEndToEndTest, AServerThatRejectsTheLoginGivesNoAnswer) {
  VxCloudServerProcess server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Control(R"({"op":"script","login":[{"kind":"status","text":"ERR_001"}]})")["ok"].asBool());
  HubFolder hub(RealCloudLayout());
  ASSERT_TRUE(hub.Ready());
  ChannelController channel(hub.Options(Vx::ENGINE_ND));
  ASSERT_TRUE(StartReadyHost(channel));
  const std::vector<ScanResult> results = RunBatch(channel, {SampleDigest(1)});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].ndVerdict, 0u);
  EXPECT_EQ(results[0].ndThreatName, L"");
  EXPECT_EQ(Exchanges(server), (std::vector<std::string>{"login:ERR_001"}));
  EXPECT_TRUE(channel.Stop(kStopMs));
}

// A server that logs the host in and then never answers a lookup: the batch comes back within the
// exchange's limits with "no answer" from the own cloud beside the other engine's verdict, and once
// the server answers again the next batch is served by the same host.
TEST(CloudEndToEndTest, ASilentServerGivesNoAnswerWithinTheDeadlineAndTheNextBatchIsServed) {
  VxCloudServerProcess server;
  ASSERT_TRUE(server.Start(L"--fault silent"));
  const Digest known = SampleDigest(1);
  ASSERT_TRUE(server.Control(R"({"op":"verdicts","add":[[")" + Hex(known) + R"(","2","Trojan.Back"]]})")["ok"].asBool());
  HubFolderLayout layout = RealCloudLayout();
  layout.qh = true;
  layout.qhScript = WideHex(known) + L"=5|Qh.Ransom";
  HubFolder hub(layout);
  ASSERT_TRUE(hub.Ready());
  ChannelController channel(hub.Options(Vx::ENGINE_ND | Vx::ENGINE_QH));
  ASSERT_TRUE(StartReadyHost(channel));

  // The first batch logs in (answered), then its lookup meets the silence.
  const Vx::VxExchangeLimits limits = Vx::VxExchangeLimits::Shipped();
  const ULONGLONG started = ::GetTickCount64();
  std::vector<uint32_t> tags;
  ASSERT_TRUE(channel.SubmitDigests({known}, &tags));
  std::vector<ScanResult> received;
  ASSERT_TRUE(channel.ReceiveAll(&received, limits.deadlineMs + 60000)) << StatusText(channel);
  const ULONGLONG took = ::GetTickCount64() - started;
  std::printf("silent server: the batch came back after %.1f s (receive time-out %.0f s, deadline %.0f s)\n",
              took / 1000.0, limits.receiveTimeoutMs / 1000.0, limits.deadlineMs / 1000.0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].ndVerdict, Vx::kVerdictNoAnswer);
  EXPECT_EQ(received[0].ndThreatName, L"");
  EXPECT_EQ(received[0].qhThreatName, L"Qh.Ransom");
  EXPECT_LE(took, limits.deadlineMs + 30000u);

  ASSERT_TRUE(server.Control(R"({"op":"config","fault":null})")["ok"].asBool());
  const std::vector<ScanResult> next = RunBatch(channel, {known});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].ndVerdict, 5u);
  EXPECT_EQ(next[0].ndThreatName, L"Trojan.Back");
  EXPECT_TRUE(channel.Stop(kStopMs));
}

}  // namespace
