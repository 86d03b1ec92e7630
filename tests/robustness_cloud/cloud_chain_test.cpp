// The whole chain while the cloud server goes away and comes back: the controller's batches through
// Corvane.exe, a copy of the real Tessark.dll and the real Nubrel.dll beside it, to the reference
// cloud server. Every request gets exactly one result whether the server is there or not; while it
// is gone the results carry no cloud verdict, and once it is back the verdicts return without the
// host being restarted.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/cloud_server/cloud_server_fixture.h"
#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/hex_text.h"
#include "testing/test_support/program_folder.h"

namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::Digest;
using Vx::Controller::ScanResult;

Digest MakeDigest(uint32_t i) {
  Digest d{};
  for (int b = 0; b < 16; ++b) d[b] = static_cast<uint8_t>(i * 37 + b * 11 + 5);
  return d;
}

// Exactly one result per request of the batch, matched back by tag, in digest order.
std::vector<ScanResult> RunBatch(ChannelController& channel, const std::vector<Digest>& digests) {
  std::vector<uint32_t> tags;
  EXPECT_TRUE(channel.SubmitDigests(digests, &tags));
  std::vector<ScanResult> received;
  EXPECT_TRUE(channel.ReceiveAll(&received, 60000));
  std::map<uint32_t, ScanResult> byTag;
  for (const ScanResult& r : received) EXPECT_TRUE(byTag.emplace(r.userData0, r).second) << "a second result";
  EXPECT_EQ(received.size(), digests.size());
  std::vector<ScanResult> ordered;
  for (uint32_t tag : tags) {
    EXPECT_EQ(byTag.count(tag), 1u) << "no result for a request";
    ordered.push_back(byTag[tag]);
  }
  return ordered;
}

TEST(CloudChain, TheServerGoesAwayAndComesBackUnderARunningHost) {
  Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kNoNubrel);
  ASSERT_TRUE(folder.IsReady());
  ASSERT_TRUE(::CopyFileW((Vx::Testing::ProgramFolder() + L"Nubrel.dll").c_str(),
                          (folder.Directory() + L"Nubrel.dll").c_str(), FALSE));
  std::vector<Digest> digests;
  for (uint32_t i = 0; i < 40; ++i) digests.push_back(MakeDigest(i));
  const std::string known = R"({"op":"verdicts","add":[[")" + Vx::Testing::HexText(digests[3]) + R"(","1","Adware.Back"]]})";

  Vx::Controller::ChannelOptions options;
  options.enginePath = folder.TessarkPath();
  options.engineFlags = Vx::ENGINE_ND;
  ChannelController channel(options);
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(30000));

  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(testing::Message() << "cycle " << cycle);
    {
      Vx::Testing::VxCloudServerProcess server;
      ASSERT_TRUE(server.Start());
      ASSERT_TRUE(server.Control(known)["ok"].asBool());
      const std::vector<ScanResult> results = RunBatch(channel, digests);
      ASSERT_EQ(results.size(), digests.size());
      for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].ndVerdict, i == 3 ? 4u : 1u) << i;
        EXPECT_EQ(results[i].ndThreatName, i == 3 ? L"Adware.Back" : L"") << i;
      }
    }
    // The only engine fails, so the host reports it: no answer, no name.
    for (int batch = 0; batch < 3; ++batch) {
      const std::vector<ScanResult> results = RunBatch(channel, digests);
      for (const ScanResult& r : results) {
        EXPECT_EQ(r.ndVerdict, 0u);
        EXPECT_EQ(r.ndThreatName, L"");
      }
    }
  }
  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(20000, &exitCode));
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
