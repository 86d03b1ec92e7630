// After error 2 the controller tells which step of binding the engine hub failed, found out on its
// own side: each failure made real through Corvane.exe, then diagnosed.
#include "tests/host/host_fixture.h"

#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Testing {
namespace Host {
namespace {

using Vx::Controller::BindingDiagnosis;
using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;

class HostBindingDiagnosisTest : public HostFixture {};

struct DiagnosisCase {
  const wchar_t* label;
  std::wstring hostPath;  // empty: the unsigned host
  std::wstring enginePath;
  uint32_t initMode;
  BindingDiagnosis::Step step;
  const wchar_t* words;          // found in the diagnosis and in DescribeStatus
  // Signer the diagnosis must report. It is empty wherever the trust check is not the step that
  // failed.
  const wchar_t* hubSigner;
  // Export the diagnosis must name; empty unless the failing step is kExportMissing.
  const wchar_t* missingExport;
};

TEST_F(HostBindingDiagnosisTest, ErrorTwoSaysWhichStepFailed) {
  Vx::Testing::ScratchDirectory directory(Vx::Testing::TempDirectory(), L"vx-diagnosis-");
  ASSERT_TRUE(directory.Ready());
  // A copy of the signed host with one byte of its DOS stub changed: its signature no longer verifies.
  const std::wstring signedHost = Vx::Testing::ProgramFolder() + L"host_trust\\signed_host\\Corvane.exe";
  const std::wstring brokenHost = directory.Path() + L"Corvane.exe";
  ASSERT_TRUE(CopyWithOneByteChanged(signedHost, brokenHost, ReadWhole(signedHost).find("This program")));
  const DiagnosisCase cases[] = {
      {L"no file", L"", Vx::Testing::ProgramFolder() + L"NoSuchEngine.dll", Vx::Testing::kInitCreateHandle,
       BindingDiagnosis::Step::kHubMissing, L"does not exist", L"", L""},
      {L"a folder", L"", Vx::Testing::ProgramFolder() + L"trust_fixtures", Vx::Testing::kInitCreateHandle,
       BindingDiagnosis::Step::kHubMissing, L"is a folder", L"", L""},
      {L"signed by a name the unsigned host does not trust", L"", Vx::Testing::ProgramFolder() + L"trust_fixtures\\other.dll",
       Vx::Testing::kInitCreateHandle, BindingDiagnosis::Step::kTrustRefused,
       L"signed by \"Other Test Signer\", for the host unsigned", L"Other Test Signer", L""},
      {L"a signed host whose own signature does not verify", brokenHost, EnginePath(), Vx::Testing::kInitCreateHandle,
       BindingDiagnosis::Step::kTrustRefused, L"for the host whose own signature does not verify", L"", L""},
      {L"without CancelQuery", L"", EngineWithoutCancelPath(), Vx::Testing::kInitCreateHandle,
       BindingDiagnosis::Step::kExportMissing, L"does not export CancelQuery", L"", L"CancelQuery"},
      {L"InitQuery leaves the handle null", L"", EnginePath(), Vx::Testing::kInitLeaveHandleNull,
       BindingDiagnosis::Step::kEngineStartFailed, L"InitQuery gave no engine handle", L"", L""},
  };
  for (const DiagnosisCase& c : cases) {
    SCOPED_TRACE(c.label);
    script_->initMode = c.initMode;
    ChannelOptions options;
    options.enginePath = c.enginePath;
    options.hostPath = c.hostPath;
    ChannelController& channel = MakeChannel(options);
    ASSERT_TRUE(channel.StartHost());
    EXPECT_FALSE(channel.WaitReady(20000));
    EXPECT_EQ(WaitHostExit(), 0);
    ASSERT_EQ(channel.Status().errorCode, Vx::kChannelErrorEngineBinding);

    const BindingDiagnosis d = channel.DiagnoseEngineBinding();
    EXPECT_EQ(static_cast<int>(d.step), static_cast<int>(c.step));
    EXPECT_NE(d.text.find(c.words), std::wstring::npos) << d.text;
    EXPECT_EQ(d.hubSigner, c.hubSigner);
    EXPECT_EQ(d.hostSigner, L"");
    EXPECT_EQ(d.missingExport, c.missingExport);
    EXPECT_NE(channel.LastErrorText().find(c.words), std::wstring::npos) << channel.LastErrorText();
  }
}

}  // namespace
}  // namespace Host
}  // namespace Testing
}  // namespace Vx
