/*
 * Takes a scan host through its start-up steps, runs batches on it and compares result records
 * field by field. Results may arrive in any order, so RunBatch matches them to their digests by
 * the tags that the submission handed out.
 */
#include "testing/e2e_support/host_batches.h"

#include <map>

#include "testing/e2e_support/sample_digests.h"

namespace Vx {
namespace Testing {

using Vx::Controller::Digest;

std::string StatusText(ChannelController& channel) { return Narrow(channel.DescribeStatus()); }

::testing::AssertionResult StartReadyHost(ChannelController& channel) {
  if (!channel.Create()) {
    return ::testing::AssertionFailure() << "channel not created: " << Narrow(channel.LastErrorText());
  }
  if (!channel.StartHost()) {
    return ::testing::AssertionFailure() << "host not started: " << Narrow(channel.LastErrorText());
  }
  if (!channel.WaitReady(kReadyMs)) {
    // A host that started but is not ready is reported by its status, not by the last error text
    // as in the two steps above.
    return ::testing::AssertionFailure() << "host not ready: " << StatusText(channel);
  }
  return ::testing::AssertionSuccess();
}

std::vector<ScanResult> RunBatch(ChannelController& channel, const std::vector<Digest>& digests) {
  std::vector<uint32_t> tags;
  EXPECT_TRUE(channel.SubmitDigests(digests, &tags));
  std::vector<ScanResult> received;
  EXPECT_TRUE(channel.ReceiveAll(&received, kResultsMs)) << StatusText(channel);
  std::map<uint32_t, ScanResult> byTag;
  // With tags 7 and 8 and results arriving as 8, 7, the map lets the loop below return them as 7,
  // 8.
  for (const ScanResult& result : received) byTag[result.userData0] = result;
  std::vector<ScanResult> ordered;
  // operator[] inserts a default result for a tag without an answer, so the indexes of later
  // results do not shift.
  for (uint32_t tag : tags) ordered.push_back(byTag[tag]);
  return ordered;
}

void ExpectAnswers(const ScanResult& result, const EngineAnswers& expected) {
  EXPECT_EQ(result.ndVerdict, expected.nd);
  EXPECT_EQ(result.ndThreatName, expected.ndName);
  EXPECT_EQ(result.qmVerdict, expected.qm);
  EXPECT_EQ(result.qmThreatName, expected.qmName);
  EXPECT_EQ(result.qhVerdict, expected.qh);
  EXPECT_EQ(result.qhThreatName, expected.qhName);
}

void ExpectOwnCloudAlone(const ScanResult& result, uint32_t ndVerdict, const std::wstring& ndName) {
  // The two 360 fields are left out of the braces and take their defaults from EngineAnswers.
  ExpectAnswers(result, {ndVerdict, ndName, Vx::kVerdictNone, L""});
}

}  // namespace Testing
}  // namespace Vx
