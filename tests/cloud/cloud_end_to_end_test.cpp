// The maker's cloud verdicts, end to end: the reference server's database -> the real Nubrel.dll ->
// the real Tessark.dll -> Corvane.exe -> the controller's result records.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cloud_server_fixture.h"
#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"

namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;
using Vx::Controller::Digest;
using Vx::Controller::ScanResult;
using Vx::Testing::VxCloudServerProcess;

constexpr DWORD kReadyMs = 30000;
constexpr DWORD kResultsMs = 60000;
constexpr DWORD kStopMs = 20000;

Digest MakeDigest(uint8_t seed) {
  Digest digest(16);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(seed * 31 + i);
  return digest;
}

std::string Hex(const Digest& digest) {
  uint8_t raw[16];
  std::copy(digest.begin(), digest.end(), raw);
  return VxStandIn::DigestHex(raw);
}

std::string Text(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

// A copy of the real hub with the real cloud client beside it, as a suite installs them.
class HubWithRealNubrel {
 public:
  HubWithRealNubrel() : folder_(VxStandIn::Folder::kNoNubrel) {
    ready_ = folder_.IsReady() && ::CopyFileW((VxStandIn::ProgramDirectory() + L"Nubrel.dll").c_str(),
                                              (folder_.Directory() + L"Nubrel.dll").c_str(), FALSE);
  }
  bool IsReady() const { return ready_; }
  std::wstring TessarkPath() const { return folder_.TessarkPath(); }

 private:
  VxStandIn::Folder folder_;  // deletes both copies
  bool ready_ = false;
};

std::vector<ScanResult> RunBatch(ChannelController& channel, const std::vector<Digest>& digests) {
  std::vector<uint32_t> tags;
  EXPECT_TRUE(channel.SubmitDigests(digests, &tags));
  std::vector<ScanResult> received;
  EXPECT_TRUE(channel.ReceiveAll(&received, kResultsMs)) << Text(channel.DescribeStatus());
  std::map<uint32_t, ScanResult> byTag;
  for (const ScanResult& result : received) byTag[result.userData0] = result;
  std::vector<ScanResult> ordered;
  for (uint32_t tag : tags) ordered.push_back(byTag[tag]);
  return ordered;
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
  HubWithRealNubrel hub;
  ASSERT_TRUE(hub.IsReady());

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
    digests.push_back(MakeDigest(static_cast<uint8_t>(i + 1)));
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

  ChannelOptions options;
  options.enginePath = hub.TessarkPath();
  options.engineFlags = Vx::ENGINE_ND;
  ChannelController channel(options);
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs)) << Text(channel.DescribeStatus());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first batch" : "second batch");
    const std::vector<ScanResult> results = RunBatch(channel, digests);
    ASSERT_EQ(results.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "digest " << i);
      EXPECT_EQ(results[i].ndVerdict, rows[i].ndVerdict);
      // A level the hub does not know still carries its name; an unknown digest has none.
      EXPECT_EQ(results[i].ndThreatName, rows[i].ndName);
      EXPECT_EQ(results[i].qmVerdict, 1u);
      EXPECT_EQ(results[i].qhVerdict, 1u);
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

// Without an answering server the own cloud gives no verdict, and the host reports its defaults.
TEST(CloudEndToEndTest, AServerThatRejectsTheLoginGivesTheDefaults) {
  VxCloudServerProcess server;
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Control(R"({"op":"script","login":[{"kind":"status","text":"ERR_001"}]})")["ok"].asBool());
  HubWithRealNubrel hub;
  ASSERT_TRUE(hub.IsReady());
  ChannelOptions options;
  options.enginePath = hub.TessarkPath();
  options.engineFlags = Vx::ENGINE_ND;
  ChannelController channel(options);
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs)) << Text(channel.DescribeStatus());
  const std::vector<ScanResult> results = RunBatch(channel, {MakeDigest(1)});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].ndVerdict, 1u);
  EXPECT_EQ(results[0].ndThreatName, L"");
  EXPECT_EQ(Exchanges(server), (std::vector<std::string>{"login:ERR_001"}));
  EXPECT_TRUE(channel.Stop(kStopMs));
}

}  // namespace
