// All three engines behind one scan host: each engine's verdict and threat name arrive in its own
// fields of the same result record, a slow engine holds its batch back only until it answers, and
// an engine that fails leaves only its own fields without an answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "testing/e2e_support/host_batches.h"
#include "testing/e2e_support/hub_folder.h"
#include "testing/e2e_support/sample_digests.h"

namespace {

using namespace Vx::Testing;

constexpr uint32_t kAllEngines = Vx::ENGINE_ND | Vx::ENGINE_QM | Vx::ENGINE_QH;

// One folder holding the hub copy and all three engines' files (the signed 360 stand-ins without a
// data file), with the scripts of the three stand-ins.
HubFolderLayout ThreeEngineLayout(const std::string& ndScript, const std::wstring& qmScript,
                                  const std::wstring& qhScript) {
  HubFolderLayout layout;
  layout.ndScript = ndScript;
  layout.qm = Vx::Testing::Qm::Copy::kSignedQm;
  layout.qmScript = qmScript;
  layout.qh = true;
  layout.qhScript = qhScript;
  return layout;
}

TEST(ThreeEnginesEndToEnd, EachEnginesAnswerArrivesInItsOwnFields) {
  const std::wstring longQh = L"Qh.Trojan.Forty.Characters.Long.Name.xyz";  // 40 characters
  const std::vector<Digest> digests = {SampleDigest(1), SampleDigest(2), SampleDigest(3), SampleDigest(4)};
  const std::string nd = "answer " + Hex(digests[0]) + " 4 Nd.Backdoor\n" +
                         "answer " + Hex(digests[1]) + " 1 Nd.Adware\n" +
                         "answer " + Hex(digests[2]) + " 2\n";
  const std::wstring qm = WideHex(digests[0]) + L"=0,1,Qm.Worm;" + WideHex(digests[2]) +
                          L"=0,0,Qm.Riskware;" + WideHex(digests[3]) + L"=0,3";
  const std::wstring qh = WideHex(digests[0]) + L"=5|Qh.Ransom|aux|detail;" + WideHex(digests[1]) +
                          L"=2|" + longQh + L";" + WideHex(digests[3]) + L"=-1";
  HubFolder folder(ThreeEngineLayout(nd, qm, qh));
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(kAllEngines));
  ASSERT_TRUE(StartReadyHost(channel));

  const std::vector<ScanResult> results = RunBatch(channel, digests);
  ASSERT_EQ(results.size(), digests.size());
  const EngineAnswers expected[] = {
      {6, L"Nd.Backdoor", 5, L"Qm.Worm", 6, L"Qh.Ransom"},
      {3, L"Nd.Adware", 0, L"", 4, longQh.substr(0, 31)},  // no Tencent event names it
      {4, L"", 3, L"Qm.Riskware", 1, L""},                 // the 360 default: type 0
      {1, L"", 4, L"", 3, L""},                            // own cloud silent; 360 type -1
  };
  for (size_t i = 0; i < digests.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "digest " << i);
    ExpectAnswers(results[i], expected[i]);
  }

  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
  EXPECT_EQ(exitCode, 0u);
}

// The 360 lookup answers last; the batch comes back whole, with the other engines' answers beside
// its, once it has answered. The times are reported, not judged.
TEST(ThreeEnginesEndToEnd, ABatchWaitsForItsSlowestEngine) {
  constexpr DWORD kQhDelayMs = 2500;
  const std::vector<Digest> digests = {SampleDigest(7), SampleDigest(8)};
  const std::string nd = "answer " + Hex(digests[0]) + " 3 Nd.Slow\n";
  const std::wstring qm = WideHex(digests[0]) + L"=0,2,Qm.Slow";
  const std::wstring qh = L"delay=" + std::to_wstring(kQhDelayMs) + L";" + WideHex(digests[0]) +
                          L"=3|Qh.Slow";
  HubFolder folder(ThreeEngineLayout(nd, qm, qh));
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(kAllEngines));
  ASSERT_TRUE(StartReadyHost(channel));

  const ULONGLONG start = ::GetTickCount64();
  const std::vector<ScanResult> results = RunBatch(channel, digests);
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  ASSERT_EQ(results.size(), 2u);
  ExpectAnswers(results[0], {5, L"Nd.Slow", 6, L"Qm.Slow", 5, L"Qh.Slow"});
  ExpectAnswers(results[1], {1, L"", 0, L"", 1, L""});
  // Results that carry the 360 answer cannot have been written before its lookup ended.
  EXPECT_GE(elapsed + 50, kQhDelayMs);
  std::printf("batch with the 360 lookup delayed by %lu ms came back after %llu ms\n", kQhDelayMs,
              elapsed);
  RecordProperty("slowBatchMs", static_cast<int>(elapsed));
  EXPECT_TRUE(channel.Stop(kStopMs));
}

// A 360 lookup that fails, and a 360 component that cannot bind, cost only the 360 fields.
TEST(ThreeEnginesEndToEnd, A360FailureLeavesTheOtherEnginesAnswers) {
  struct Case { const char* what; std::wstring qhScript; uint32_t qhVerdict; };
  const Case cases[] = {{"lookup fails", L"lookup=fail;default=5|Qh.Never", 0},
                        {"component cannot initialise", L"init=fail", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Digest> digests = {SampleDigest(11)};
    HubFolder folder(ThreeEngineLayout("answer " + Hex(digests[0]) + " 2 Nd.Found\n",
                                                   WideHex(digests[0]) + L"=0,0,Qm.Found", c.qhScript));
    ASSERT_TRUE(folder.Ready());
    ChannelController channel(folder.Options(kAllEngines));
    ASSERT_TRUE(StartReadyHost(channel));
    const std::vector<ScanResult> results = RunBatch(channel, digests);
    ASSERT_EQ(results.size(), 1u);
    // An unbound 360 engine is not enabled: its field keeps the host's preset 1.
    ExpectAnswers(results[0], {4, L"Nd.Found", 3, L"Qm.Found", c.qhVerdict, L""});
    EXPECT_TRUE(channel.Stop(kStopMs));
  }
}

}  // namespace
