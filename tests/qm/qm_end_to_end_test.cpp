// The Tencent engine behind a real scan host: its verdicts and threat names reach the controller in
// the Tencent fields of the result records, alone and beside the own cloud, and an engine file
// signed by another name leaves the Tencent engine off while the own cloud still answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "testing/qmscan/qm_standin_fixture.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"

namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;
using Vx::Controller::Digest;
using Vx::Controller::ScanResult;

constexpr DWORD kReadyMs = 30000;
constexpr DWORD kResultsMs = 60000;
constexpr DWORD kStopMs = 20000;

Digest MakeDigest(uint32_t seed) {
  Digest digest(16);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(seed * 37 + i * 5 + 1);
  return digest;
}

std::string Hex(const Digest& digest) {
  uint8_t raw[16];
  std::copy(digest.begin(), digest.end(), raw);
  return VxStandIn::DigestHex(raw);
}
std::wstring WideHex(const Digest& digest) {
  const std::string text = Hex(digest);
  return std::wstring(text.begin(), text.end());
}
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A folder with the hub copy, the Tencent engine file of the given kind and the stand-in Nubrel,
// and the Tencent script that the host inherits through its environment. Everything goes with it.
class EngineFolder {
 public:
  EngineFolder(QmStandIn::Copy qmCopy, const std::wstring& qmScript, const std::string& ndScript)
      : directory_(qmCopy), script_(qmScript) {
    const std::wstring bin = QmStandIn::ProgramDirectory();
    ready_ = directory_.Ready() && directory_.Add(bin + L"Tessark.dll", L"Tessark.dll") &&
             directory_.Add(bin + L"stand_in_nubrel.dll", L"Nubrel.dll") &&
             VxStandIn::WriteScriptIn(directory_.Path(), ndScript);
  }
  bool Ready() const { return ready_; }
  ChannelOptions Options(uint32_t engineFlags) const {
    ChannelOptions options;
    options.enginePath = directory_.Path() + L"Tessark.dll";
    options.engineFlags = engineFlags;
    return options;
  }

 private:
  QmStandIn::QmEngineDirectory directory_;
  QmStandIn::QmScriptScope script_;
  bool ready_ = false;
};

std::vector<ScanResult> RunBatch(ChannelController& channel, const std::vector<Digest>& digests) {
  std::vector<uint32_t> tags;
  EXPECT_TRUE(channel.SubmitDigests(digests, &tags));
  std::vector<ScanResult> received;
  EXPECT_TRUE(channel.ReceiveAll(&received, kResultsMs)) << Narrow(channel.DescribeStatus());
  std::map<uint32_t, ScanResult> byTag;
  for (const ScanResult& result : received) byTag[result.userData0] = result;
  std::vector<ScanResult> ordered;
  for (uint32_t tag : tags) ordered.push_back(byTag[tag]);
  return ordered;
}

struct Expected {
  uint32_t nd;
  std::wstring ndName;
  uint32_t qm;
  std::wstring qmName;
};

void ExpectResults(const std::vector<ScanResult>& results, const std::vector<Expected>& expected) {
  ASSERT_EQ(expected.size(), results.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "digest " << i);
    EXPECT_EQ(expected[i].nd, results[i].ndVerdict);
    EXPECT_EQ(expected[i].ndName, results[i].ndThreatName);
    EXPECT_EQ(expected[i].qm, results[i].qmVerdict);
    EXPECT_EQ(expected[i].qmName, results[i].qmThreatName);
    EXPECT_EQ(Vx::kVerdictNone, results[i].qhVerdict) << "the 360 engine is not enabled";
    EXPECT_EQ(L"", results[i].qhThreatName);
  }
}

TEST(QmEndToEnd, TencentVerdictsReachTheControllerOverSeveralRequestsAndBatches) {
  // 35 digests: two requests, then a second pass for the ones left open.
  std::vector<Digest> digests;
  for (uint32_t i = 0; i < 35; ++i) digests.push_back(MakeDigest(i));
  const std::wstring script = WideHex(digests[0]) + L"=0,1,Qm.Worm;" + WideHex(digests[1]) + L"=0,0;" +
                              WideHex(digests[2]) + L"=1,2,Qm.Flagged;" + WideHex(digests[31]) +
                              L"=0,2,Qm.Trojan.In.The.Second.Request.Long;" + WideHex(digests[34]) + L"=0,3";
  EngineFolder folder(QmStandIn::Copy::kSignedQm, script, "");
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(Vx::ENGINE_QM));
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs)) << Narrow(channel.DescribeStatus());

  std::vector<Expected> expected(35, Expected{Vx::kVerdictNone, L"", 0, L""});
  expected[0] = {Vx::kVerdictNone, L"", 5, L"Qm.Worm"};
  expected[1] = {Vx::kVerdictNone, L"", 3, L""};
  expected[2] = {Vx::kVerdictNone, L"", 0, L"Qm.Flagged"};
  expected[31] = {Vx::kVerdictNone, L"", 6, L"Qm.Trojan.In.The.Second.Request"};  // cut to 31
  expected[34] = {Vx::kVerdictNone, L"", 4, L""};
  ExpectResults(RunBatch(channel, digests), expected);

  // The engine stays bound: a second batch is answered as well.
  ExpectResults(RunBatch(channel, {digests[1], MakeDigest(100)}),
                {{Vx::kVerdictNone, L"", 3, L""}, {Vx::kVerdictNone, L"", 0, L""}});

  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
  EXPECT_EQ(0u, exitCode);
}

TEST(QmEndToEnd, TencentAndOwnCloudAnswerSideBySide) {
  const std::vector<Digest> digests = {MakeDigest(1), MakeDigest(2), MakeDigest(3), MakeDigest(4)};
  const std::string nd = "answer " + Hex(digests[0]) + " 4 Nd.Backdoor\n" + "answer " + Hex(digests[1]) +
                         " 1 Nd.Adware\n" + "answer " + Hex(digests[3]) + " 2\n";
  const std::wstring qm = WideHex(digests[0]) + L"=0,2,Qm.Backdoor;" + WideHex(digests[2]) + L"=0,3,Qm.Pup;" +
                          WideHex(digests[3]) + L"=0,7,Qm.Unmapped";
  EngineFolder folder(QmStandIn::Copy::kSignedQm, qm, nd);
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(Vx::ENGINE_QM | Vx::ENGINE_ND));
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs)) << Narrow(channel.DescribeStatus());
  ExpectResults(RunBatch(channel, digests), {
                                                {6, L"Nd.Backdoor", 6, L"Qm.Backdoor"},
                                                {3, L"Nd.Adware", 0, L""},
                                                {1, L"", 4, L"Qm.Pup"},
                                                {4, L"", 0, L"Qm.Unmapped"},
                                            });
  EXPECT_TRUE(channel.Stop(kStopMs));
}

TEST(QmEndToEnd, AnEngineFileSignedByAnotherNameLeavesTencentOff) {
  const std::vector<Digest> digests = {MakeDigest(7)};
  EngineFolder folder(QmStandIn::Copy::kSignedOther, L"answer=all;result=0,2,Never",
                      "answer " + Hex(digests[0]) + " 1 Nd.Adware\n");
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(Vx::ENGINE_QM | Vx::ENGINE_ND));
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs)) << Narrow(channel.DescribeStatus());
  ExpectResults(RunBatch(channel, digests), {{3, L"Nd.Adware", Vx::kVerdictNone, L""}});
  EXPECT_TRUE(channel.Stop(kStopMs));
}

}  // namespace
