// All three engines behind one scan host: each engine's verdict and threat name arrive in its own
// fields of the same result record, a slow engine holds its batch back only until it answers, and
// an engine that fails leaves only its own fields without an answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "testing/hycqsdk/standin_fixture.h"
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
constexpr uint32_t kAllEngines = Vx::ENGINE_ND | Vx::ENGINE_QM | Vx::ENGINE_QH;

Digest MakeDigest(uint8_t seed) {
  Digest digest(16);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(seed * 29 + i * 3);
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

// One folder holding the hub copy and all three engines' files, and the scripts of the two
// engines that the host inherits through its environment (set before the host starts, for its
// whole life). The folder and everything in it go when the fixture does.
class ThreeEngineFolder {
 public:
  ThreeEngineFolder(const std::string& ndScript, const std::wstring& qmScript,
                    const std::wstring& qhScript)
      : directory_(QhStandIn::DirectoryLayout{}), qm_(qmScript), qh_(qhScript) {
    const std::wstring bin = QhStandIn::ProgramDirectory();
    ready_ = directory_.Ready() && directory_.Add(bin + L"Tessark.dll", L"Tessark.dll") &&
             directory_.Add(bin + L"stand_in_nubrel.dll", L"Nubrel.dll") &&
             VxStandIn::WriteScriptIn(directory_.Path(), ndScript) &&
             directory_.Add(QmStandIn::BuiltCopyPath(QmStandIn::Copy::kSignedQm), L"QmScan.dll");
  }
  bool Ready() const { return ready_; }
  ChannelOptions Options(uint32_t engineFlags) const {
    ChannelOptions options;
    options.enginePath = directory_.Path() + L"Tessark.dll";
    options.engineFlags = engineFlags;
    return options;
  }

 private:
  QhStandIn::QhComponentDirectory directory_;  // the signed 360 stand-ins, no data file
  QmStandIn::QmScriptScope qm_;
  QhStandIn::QhScriptScope qh_;
  bool ready_ = false;
};

// Submits the digests as one batch and gives back the results by the index of their digest.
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
  uint32_t qh;
  std::wstring qhName;
};

void ExpectResult(const ScanResult& result, const Expected& expected) {
  EXPECT_EQ(result.ndVerdict, expected.nd);
  EXPECT_EQ(result.ndThreatName, expected.ndName);
  EXPECT_EQ(result.qmVerdict, expected.qm);
  EXPECT_EQ(result.qmThreatName, expected.qmName);
  EXPECT_EQ(result.qhVerdict, expected.qh);
  EXPECT_EQ(result.qhThreatName, expected.qhName);
}

TEST(ThreeEnginesEndToEnd, EachEnginesAnswerArrivesInItsOwnFields) {
  const std::wstring longQh = L"Qh.Trojan.Forty.Characters.Long.Name.xyz";  // 40 characters
  const std::vector<Digest> digests = {MakeDigest(1), MakeDigest(2), MakeDigest(3), MakeDigest(4)};
  const std::string nd = "answer " + Hex(digests[0]) + " 4 Nd.Backdoor\n" +
                         "answer " + Hex(digests[1]) + " 1 Nd.Adware\n" +
                         "answer " + Hex(digests[2]) + " 2\n";
  const std::wstring qm = WideHex(digests[0]) + L"=0,1,Qm.Worm;" + WideHex(digests[2]) +
                          L"=0,0,Qm.Riskware;" + WideHex(digests[3]) + L"=0,3";
  const std::wstring qh = WideHex(digests[0]) + L"=5|Qh.Ransom|aux|detail;" + WideHex(digests[1]) +
                          L"=2|" + longQh + L";" + WideHex(digests[3]) + L"=-1";
  ThreeEngineFolder folder(nd, qm, qh);
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(kAllEngines));
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs)) << Narrow(channel.DescribeStatus());

  const std::vector<ScanResult> results = RunBatch(channel, digests);
  ASSERT_EQ(results.size(), digests.size());
  const Expected expected[] = {
      {6, L"Nd.Backdoor", 5, L"Qm.Worm", 6, L"Qh.Ransom"},
      {3, L"Nd.Adware", 0, L"", 4, longQh.substr(0, 31)},  // no Tencent event names it
      {4, L"", 3, L"Qm.Riskware", 1, L""},                 // the 360 default: type 0
      {1, L"", 4, L"", 3, L""},                            // own cloud silent; 360 type -1
  };
  for (size_t i = 0; i < digests.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "digest " << i);
    ExpectResult(results[i], expected[i]);
  }

  DWORD exitCode = 1;
  EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
  EXPECT_EQ(exitCode, 0u);
}

// The 360 lookup answers last; the batch comes back whole, with the other engines' answers beside
// its, once it has answered. The times are reported, not judged.
TEST(ThreeEnginesEndToEnd, ABatchWaitsForItsSlowestEngine) {
  constexpr DWORD kQhDelayMs = 2500;
  const std::vector<Digest> digests = {MakeDigest(7), MakeDigest(8)};
  const std::string nd = "answer " + Hex(digests[0]) + " 3 Nd.Slow\n";
  const std::wstring qm = WideHex(digests[0]) + L"=0,2,Qm.Slow";
  const std::wstring qh = L"delay=" + std::to_wstring(kQhDelayMs) + L";" + WideHex(digests[0]) +
                          L"=3|Qh.Slow";
  ThreeEngineFolder folder(nd, qm, qh);
  ASSERT_TRUE(folder.Ready());

  ChannelController channel(folder.Options(kAllEngines));
  ASSERT_TRUE(channel.Create());
  ASSERT_TRUE(channel.StartHost());
  ASSERT_TRUE(channel.WaitReady(kReadyMs)) << Narrow(channel.DescribeStatus());

  const ULONGLONG start = ::GetTickCount64();
  const std::vector<ScanResult> results = RunBatch(channel, digests);
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  ASSERT_EQ(results.size(), 2u);
  ExpectResult(results[0], {5, L"Nd.Slow", 6, L"Qm.Slow", 5, L"Qh.Slow"});
  ExpectResult(results[1], {1, L"", 0, L"", 1, L""});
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
    const std::vector<Digest> digests = {MakeDigest(11)};
    ThreeEngineFolder folder("answer " + Hex(digests[0]) + " 2 Nd.Found\n",
                             WideHex(digests[0]) + L"=0,0,Qm.Found", c.qhScript);
    ASSERT_TRUE(folder.Ready());
    ChannelController channel(folder.Options(kAllEngines));
    ASSERT_TRUE(channel.Create());
    ASSERT_TRUE(channel.StartHost());
    ASSERT_TRUE(channel.WaitReady(kReadyMs)) << Narrow(channel.DescribeStatus());
    const std::vector<ScanResult> results = RunBatch(channel, digests);
    ASSERT_EQ(results.size(), 1u);
    // An unbound 360 engine is not enabled: its field keeps the host's preset 1.
    ExpectResult(results[0], {4, L"Nd.Found", 3, L"Qm.Found", c.qhVerdict, L""});
    EXPECT_TRUE(channel.Stop(kStopMs));
  }
}

}  // namespace
