// The Tencent engine behind a real scan host: its verdicts and threat names reach the controller in
// the Tencent fields of the result records, alone and beside the own cloud, and an engine file
// signed by another name leaves the Tencent engine off while the own cloud still answers.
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

// A folder with the hub copy, the Tencent engine file of the given kind and the stand-in Nubrel,
// and the Tencent script that the host inherits through its environment.
HubFolderLayout TencentLayout(Vx::Testing::Qm::Copy qmCopy, const std::wstring& qmScript,
                              const std::string& ndScript) {
  HubFolderLayout layout;
  layout.ndScript = ndScript;
  layout.qm = qmCopy;
  layout.qmScript = qmScript;
  return layout;
}

// The 360 engine is never enabled here: its fields keep the host's preset (EngineAnswers' default).
void ExpectResults(const std::vector<ScanResult>& results, const std::vector<EngineAnswers>& expected) {
  ASSERT_EQ(expected.size(), results.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "digest " << i);
    ExpectAnswers(results[i], expected[i]);
  }
}

TEST(QmEndToEnd, TencentVerdictsReachTheControllerOverSeveralRequestsAndBatches) {
  // 35 digests: two requests, then a second pass for the ones left open.
  std::vector<Digest> digests;
  for (uint32_t i = 0; i < 35; ++i) digests.push_back(SampleDigest(i));
  const std::wstring script = WideHex(digests[0]) + L"=0,1,Qm.Worm;" + WideHex(digests[1]) + L"=0,0;" +
                              WideHex(digests[2]) + L"=1,2,Qm.Flagged;" + WideHex(digests[31]) +
                              L"=0,2,Qm.Trojan.In.The.Second.Request.Long;" + WideHex(digests[34]) + L"=0,3";
  HubFolder folder(TencentLayout(Vx::Testing::Qm::Copy::kSignedQm, script, ""));
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(Vx::ENGINE_QM));
  ASSERT_TRUE(StartReadyHost(channel));

  std::vector<EngineAnswers> expected(35, EngineAnswers{Vx::kVerdictNone, L"", 0, L""});
  expected[0] = {Vx::kVerdictNone, L"", 5, L"Qm.Worm"};
  expected[1] = {Vx::kVerdictNone, L"", 3, L""};
  expected[2] = {Vx::kVerdictNone, L"", 0, L"Qm.Flagged"};
  expected[31] = {Vx::kVerdictNone, L"", 6, L"Qm.Trojan.In.The.Second.Request"};  // cut to 31
  expected[34] = {Vx::kVerdictNone, L"", 4, L""};
  ExpectResults(RunBatch(channel, digests), expected);

  // The engine stays bound: a second batch is answered as well.
  ExpectResults(RunBatch(channel, {digests[1], SampleDigest(100)}),
                {{Vx::kVerdictNone, L"", 3, L""}, {Vx::kVerdictNone, L"", 0, L""}});

  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
  EXPECT_EQ(0u, exitCode);
}

TEST(QmEndToEnd, TencentAndOwnCloudAnswerSideBySide) {
  const std::vector<Digest> digests = {SampleDigest(1), SampleDigest(2), SampleDigest(3), SampleDigest(4)};
  const std::string nd = "answer " + Hex(digests[0]) + " 4 Nd.Backdoor\n" + "answer " + Hex(digests[1]) +
                         " 1 Nd.Adware\n" + "answer " + Hex(digests[3]) + " 2\n";
  const std::wstring qm = WideHex(digests[0]) + L"=0,2,Qm.Backdoor;" + WideHex(digests[2]) + L"=0,3,Qm.Pup;" +
                          WideHex(digests[3]) + L"=0,7,Qm.Unmapped";
  HubFolder folder(TencentLayout(Vx::Testing::Qm::Copy::kSignedQm, qm, nd));
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(Vx::ENGINE_QM | Vx::ENGINE_ND));
  ASSERT_TRUE(StartReadyHost(channel));
  ExpectResults(RunBatch(channel, digests), {
                                                {6, L"Nd.Backdoor", 6, L"Qm.Backdoor"},
                                                {3, L"Nd.Adware", 0, L""},
                                                {1, L"", 4, L"Qm.Pup"},
                                                {4, L"", 0, L"Qm.Unmapped"},
                                            });
  EXPECT_TRUE(channel.Stop(kStopMs));
}

TEST(QmEndToEnd, AnEngineFileSignedByAnotherNameLeavesTencentOff) {
  const std::vector<Digest> digests = {SampleDigest(7)};
  HubFolder folder(TencentLayout(Vx::Testing::Qm::Copy::kSignedOther, L"answer=all;result=0,2,Never",
                                             "answer " + Hex(digests[0]) + " 1 Nd.Adware\n"));
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(Vx::ENGINE_QM | Vx::ENGINE_ND));
  ASSERT_TRUE(StartReadyHost(channel));
  ExpectResults(RunBatch(channel, digests), {{3, L"Nd.Adware", Vx::kVerdictNone, L""}});
  EXPECT_TRUE(channel.Stop(kStopMs));
}

}  // namespace
