// A release folder as the suite installs it, end to end: the released Corvane.exe, signed under a
// trusted name, loads the released Tessark.dll beside it, which loads the released Nubrel.dll, and
// answers a batch from the reference cloud server; the same release with one library re-signed
// under another name is refused. tests/release/run_release_end_to_end.py makes the folders and names
// them in the environment (Windows paths with a trailing backslash):
//   VX_RELEASE_SIGNED            the release as made
//   VX_RELEASE_TESSARK_OTHER     the same, Tessark.dll re-signed by "Other Test Signer"
//   VX_RELEASE_NUBREL_OTHER      the same, Nubrel.dll re-signed by "Other Test Signer"
//   VX_RELEASE_TESSARK_UNSIGNED  the same, Tessark.dll with its signature removed (refused only
//                                because the released host is signed)
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "host/channel_layout.h"
#include "hub/scan_item.h"
#include "testing/cloud_server/cloud_server_fixture.h"
#include "testing/e2e_support/host_batches.h"
#include "testing/e2e_support/sample_digests.h"

namespace {

using namespace Vx::Testing;

std::wstring Folder(const wchar_t* variable) {
  wchar_t value[1024];
  const DWORD length = ::GetEnvironmentVariableW(variable, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

Vx::Controller::ChannelOptions ReleaseOptions(const std::wstring& folder) {
  Vx::Controller::ChannelOptions options;
  options.hostPath = folder + L"Corvane.exe";
  options.enginePath = folder + L"Tessark.dll";
  options.engineFlags = Vx::ENGINE_ND;
  return options;
}

struct ReleaseRow {
  const char* label;
  const wchar_t* variable;
  bool served;
};

TEST(ReleaseEndToEndTest, TheSignedReleaseServesAndAReSignedLibraryIsRefused) {
  const ReleaseRow rows[] = {
      {"the release as signed", L"VX_RELEASE_SIGNED", true},
      {"Tessark.dll re-signed under another name", L"VX_RELEASE_TESSARK_OTHER", false},
      {"Nubrel.dll re-signed under another name", L"VX_RELEASE_NUBREL_OTHER", false},
      {"Tessark.dll with its signature removed", L"VX_RELEASE_TESSARK_UNSIGNED", false},
  };
  const Digest known = SampleDigest(30);
  for (const ReleaseRow& row : rows) {
    SCOPED_TRACE(row.label);
    const std::wstring folder = Folder(row.variable);
    ASSERT_FALSE(folder.empty()) << "run through tests/release/run_release_end_to_end.py";

    VxCloudServerProcess server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Control(R"({"op":"verdicts","add":[[")" + Hex(known) +
                               R"(","2","Trojan.Released"]]})")["ok"].asBool());

    ChannelController channel(ReleaseOptions(folder));
    if (row.served) {
      ASSERT_TRUE(StartReadyHost(channel));
      const std::vector<ScanResult> results = RunBatch(channel, {known, SampleDigest(31)});
      ASSERT_EQ(results.size(), 2u);
      ExpectOwnCloudAlone(results[0], 5, L"Trojan.Released");
      ExpectOwnCloudAlone(results[1], Vx::kVerdictNone, L"");
      EXPECT_EQ(server.CountExchanges("login"), 1);
      EXPECT_EQ(server.CountExchanges("query"), 1);
      DWORD exitCode = 1;
      EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
      EXPECT_EQ(exitCode, 0u);
    } else {
      ASSERT_TRUE(channel.Create()) << Narrow(channel.LastErrorText());
      ASSERT_TRUE(channel.StartHost()) << Narrow(channel.LastErrorText());
      EXPECT_FALSE(channel.WaitReady(kReadyMs)) << StatusText(channel);
      const Vx::Controller::HostStatus status = channel.Status();
      EXPECT_EQ(status.errorCode, static_cast<uint32_t>(Vx::kChannelErrorEngineBinding)) << StatusText(channel);
      EXPECT_EQ(status.hostState, static_cast<uint32_t>(Vx::kHostStateClosing));
      DWORD exitCode = 1;
      EXPECT_TRUE(channel.Stop(kStopMs, &exitCode));
      EXPECT_EQ(exitCode, 0u);
      // Refused before any lookup: the cloud client never ran.
      EXPECT_EQ(server.CountExchanges("login"), 0);
    }
  }
}

}  // namespace
