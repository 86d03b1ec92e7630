// Driving a real scan host from an end-to-end test: the time limits the suites share, starting the
// host until it reports readiness, one batch submitted and collected in the order of its digests,
// and the check of each engine's fields in a result record.
//
//   ChannelController channel(folder.Options(Vx::ENGINE_ND));
//   ASSERT_TRUE(Vx::Testing::StartReadyHost(channel));
//   const std::vector<ScanResult> results = Vx::Testing::RunBatch(channel, digests);
//   EXPECT_TRUE(channel.Stop(Vx::Testing::kStopMs));
//
// Called from the test's own thread, like the controller it drives.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"

namespace Vx {
namespace Testing {

using Vx::Controller::ChannelController;
using Vx::Controller::ScanResult;

constexpr DWORD kReadyMs = 30000;
constexpr DWORD kResultsMs = 60000;
constexpr DWORD kStopMs = 20000;

// The controller's description of the host's state, for a test message.
std::string StatusText(Vx::Controller::ChannelController& channel);

// Creates the channel, starts the host on it and waits up to kReadyMs for readiness; a failure
// names the step and the host's state.
::testing::AssertionResult StartReadyHost(Vx::Controller::ChannelController& channel);

// Submits the digests as one batch and gives back the results by the index of their digest (a
// digest without an answer gets a default-constructed result). A submit or receive that fails is
// a failure of the calling test.
std::vector<Vx::Controller::ScanResult> RunBatch(Vx::Controller::ChannelController& channel,
                                                 const std::vector<Vx::Controller::Digest>& digests);

// What each engine's fields of one result record should hold. An engine that is not enabled keeps
// the host's preset: verdict 1 and no name, the default of the 360 fields.
struct EngineAnswers {
  uint32_t nd;
  std::wstring ndName;
  uint32_t qm;
  std::wstring qmName;
  uint32_t qh = Vx::kVerdictNone;
  std::wstring qhName{};
};
void ExpectAnswers(const ScanResult& result, const EngineAnswers& expected);

// The own cloud's verdict and name are as given; the other two engines are not enabled.
void ExpectOwnCloudAlone(const ScanResult& result, uint32_t ndVerdict, const std::wstring& ndName);

}  // namespace Testing
}  // namespace Vx
