// The process-wide checker on files that Wine's WinVerifyTrust really verifies: the expected-name
// rule, the reference policy in this host and with other reference modules, relative paths and
// length limits, and the cache as seen through the bound entry points.
#include <gtest/gtest.h>

#include <ole2.h>

#include <new>
#include <string>

#include "foundation/scoped_handle.h"
#include "foundation/tests/trust_test_support.h"
#include "foundation/trust_checker.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"
#include "vx_build_settings.h"

namespace {

using Vx::Testing::FixturePath;
using Vx::Testing::ScratchDirectory;
using Vx::Testing::TempDirectory;
using Vx::Testing::TrustSeam;

const wchar_t* const kMaker1 = Vx::Settings::kTrustedSignerNames[0];
const wchar_t* const kMaker2 = Vx::Settings::kTrustedSignerNames[1];

class TrustCheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vx::VxTrustChecker::Instance()->ReleaseState();
    TrustSeam::Uninstall();
    TrustSeam::Install();
    checker_ = Vx::VxTrustChecker::Instance();
  }
  void TearDown() override {
    checker_->ReleaseState();
    TrustSeam::Uninstall();
    ::SetCurrentDirectoryW(Vx::Testing::ProgramFolder().c_str());
  }
  bool Check(const std::wstring& path, const wchar_t* expected) {
    return checker_->Check(path.c_str(), expected);
  }

  Vx::VxTrustChecker* checker_ = nullptr;
};

TEST_F(TrustCheckerTest, ExpectedNameNeedsASignatureByExactlyThatName) {
  const struct {
    const wchar_t* fixture;
    const wchar_t* expected;
    bool accepted;
  } cases[] = {
      {L"maker1.dll", kMaker1, true},
      {L"maker2.dll", kMaker2, true},
      {L"tencent.dll", Vx::Settings::kQmSignerName, true},
      {L"qh.dll", Vx::Settings::kQhSignerName, true},
      {L"other.dll", L"Other Test Signer", true},
      {L"other.dll", Vx::Settings::kQmSignerName, false},
      {L"maker1.dll", Vx::Settings::kQmSignerName, false},
      {L"unsigned.dll", Vx::Settings::kQmSignerName, false},
      {L"maker1_tampered.dll", kMaker1, false},
      {L"maker2.dll", L"TEST.CORVANE.EXAMPLE", false},
      {L"maker2.dll", L"test.corvane.exampl", false},
      // No CN: the OU is the signer. A CN with a comma comes quoted and is read whole.
      {L"ou_only.dll", kMaker2, true},
      {L"quoted_cn.dll", L"Quoted Test Signer, Inc.", true},
      {L"quoted_cn.dll", L"Quoted Test Signer", false},
      // An OU holding "CN=<trusted name>," does not make its holder that name.
      {L"crafted_ou.dll", kMaker2, false},
      {L"crafted_ou.dll", L"Crafted Test Signer", true},
      // Wine answers 0 for a certificate whose validity has ended; a real CERT_E_EXPIRED is
      // shown through the seam below.
      {L"expired.dll", kMaker1, true},
      {L"missing.dll", kMaker1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(FixturePath(c.fixture), c.expected), c.accepted) << c.fixture;
  }
}

// Signer names one step from a trusted or expected name, on really signed fixtures: each is read
// whole, with the quotes, spaces and characters it holds, and never passes for the name it
// imitates, with that name expected or by the policy of either host. A name with a NUL inside reads
// as no name at all.
TEST_F(TrustCheckerTest, NearMissSignerNamesAreReadWholeAndNeverPassForTheNameTheyImitate) {
  const std::wstring m1 = kMaker1;
  const std::wstring m2 = kMaker2;
  const std::wstring qm = Vx::Settings::kQmSignerName;
  const std::wstring qh = Vx::Settings::kQhSignerName;
  const struct {
    const wchar_t* fixture;
    std::wstring readsAs;
    std::wstring imitates;
  } cases[] = {
      {L"near_quote_inside.dll", m1 + L"\"x", m1},
      {L"near_quote_trailing.dll", m1 + L"\"", m1},
      {L"near_quoted_whole.dll", L"\"" + m1 + L"\"", m1},
      {L"near_quote_comma.dll", m2 + L"\", CN=x", m2},
      {L"near_nul_inside.dll", L"", m1},
      {L"near_nul_trailing.dll", L"", m2},
      {L"near_qm_quote.dll", qm + L"\"x", qm},
      {L"near_qh_nul.dll", L"", qh},
      {L"near_space_trailing.dll", m2 + L" ", m2},
      {L"near_dot_trailing.dll", m2 + L".", m2},
      {L"near_case.dll", L"TEST.CORVANE.EXAMPLE", m2},
      {L"near_prefix.dll", L"x" + m2, m2},
      {L"near_suffix.dll", m2 + L"x", m2},
      {L"near_cut.dll", L"test.corvane.exampl", m2},
      {L"near_second_cn.dll", L"Near Test Signer", m2},
      {L"near_ou_then_cn.dll", L"Near Test Signer", m2},
      {L"near_o_only.dll", L"", m1},
      {L"near_plus.dll", m2 + L"+x", m2},
      {L"near_equals.dll", L"CN=" + m2, m2},
      {L"near_ou_quote.dll", m2 + L"\"x", m2},
      {L"crafted_ou.dll", L"Crafted Test Signer", m2},
      {L"quoted_cn.dll", L"Quoted Test Signer, Inc.", L"Quoted Test Signer"},
  };
  for (const auto& c : cases) {
    const std::wstring path = FixturePath(c.fixture);
    EXPECT_FALSE(Check(path, c.imitates.c_str())) << c.fixture;
    // A genuine signature: what is refused is the name, not a broken file.
    EXPECT_EQ(TrustSeam::RealResultFor(path), 0) << c.fixture;
    EXPECT_FALSE(Check(path, nullptr)) << c.fixture;
    if (!c.readsAs.empty()) EXPECT_TRUE(Check(path, c.readsAs.c_str())) << c.fixture;
  }
}

TEST_F(TrustCheckerTest, WinVerifyTrustAnswersForTheFixtures) {
  const struct {
    const wchar_t* fixture;
    LONG result;
  } cases[] = {
      {L"maker1.dll", 0},
      {L"maker1_tampered.dll", static_cast<LONG>(TRUST_E_BAD_DIGEST)},
      {L"unsigned.dll", static_cast<LONG>(TRUST_E_NOSIGNATURE)},
      {L"expired.dll", 0},
  };
  for (const auto& c : cases) {
    Check(FixturePath(c.fixture), kMaker1);
    EXPECT_EQ(TrustSeam::RealResultFor(FixturePath(c.fixture)), c.result) << c.fixture;
  }
}

// Without an expected name the executable is the reference: this program runs once unsigned and
// once as a copy signed under the first trusted name.
TEST_F(TrustCheckerTest, PolicyOfThisHost) {
  const bool hostSigned = Vx::Testing::HostIsSigned();
  EXPECT_EQ(Check(Vx::Testing::ModulePath(nullptr), kMaker1), hostSigned);
  const struct {
    const wchar_t* fixture;
    bool byUnsignedHost;
    bool bySignedHost;
  } cases[] = {
      {L"unsigned.dll", true, false},
      {L"maker1.dll", true, true},
      {L"maker2.dll", true, false},
      {L"other.dll", false, false},
      {L"tencent.dll", false, false},
      {L"maker1_tampered.dll", true, false},  // code 6 is "not signed"
      {L"expired.dll", true, true},
      {L"ou_only.dll", true, false},
      {L"crafted_ou.dll", false, false},
      {L"large_unsigned.dll", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Check(FixturePath(c.fixture), nullptr), hostSigned ? c.bySignedHost : c.byUnsignedHost)
        << c.fixture << (hostSigned ? " (signed host)" : " (unsigned host)");
  }
}

TEST_F(TrustCheckerTest, ReferenceModuleSelectsThePolicyRow) {
  const struct {
    const wchar_t* reference;
    const wchar_t* fixture;
    bool accepted;
  } cases[] = {
      {L"other.dll", L"unsigned.dll", true},
      {L"other.dll", L"maker1.dll", true},
      {L"other.dll", L"maker2.dll", true},
      {L"other.dll", L"other.dll", false},
      {L"maker2.dll", L"unsigned.dll", false},
      {L"maker2.dll", L"maker2.dll", true},
      {L"maker2.dll", L"ou_only.dll", true},  // the same name, read from the OU
      {L"maker2.dll", L"maker1.dll", false},
      {L"maker2.dll", L"maker1_tampered.dll", false},
      {L"unsigned.dll", L"unsigned.dll", true},
      {L"unsigned.dll", L"maker1.dll", true},
      {L"unsigned.dll", L"quoted_cn.dll", false},
      // A reference whose signature does not verify is no unsigned reference: its signer is
      // unknown and nothing passes without an expected name.
      {L"maker1_tampered.dll", L"unsigned.dll", false},
      {L"maker1_tampered.dll", L"maker1.dll", false},
  };
  for (const auto& c : cases) {
    Vx::VxUniqueModule reference(::LoadLibraryW(FixturePath(c.reference).c_str()));
    ASSERT_TRUE(reference.IsValid()) << c.reference;
    checker_->SetReferenceModule(reference.Get());
    EXPECT_EQ(Check(FixturePath(c.fixture), nullptr), c.accepted)
        << c.fixture << " against " << c.reference;
    // Relative names now start in the reference module's directory.
    EXPECT_EQ(Check(c.fixture, nullptr), c.accepted) << c.fixture << " against " << c.reference;
  }
}

TEST_F(TrustCheckerTest, RelativePathsBeforeAndAfterTheReference) {
  ASSERT_TRUE(::SetCurrentDirectoryW(Vx::Testing::FixtureDirectory().c_str()));
  // No reference yet: the current directory.
  wchar_t resolved[520];
  ASSERT_TRUE(checker_->CheckAndResolve(L"maker1.dll", kMaker1, resolved, 520));
  EXPECT_EQ(CompareStringOrdinal(resolved, -1, FixturePath(L"maker1.dll").c_str(), -1, TRUE),
            CSTR_EQUAL);
  // That check made the executable the reference: its directory from now on.
  EXPECT_FALSE(Check(L"maker1.dll", kMaker1));
  EXPECT_TRUE(Check(L"trust_fixtures\\maker1.dll", kMaker1));
  ASSERT_TRUE(checker_->CheckAndResolve(L"trust_fixtures\\maker1.dll", kMaker1, resolved, 520));
  EXPECT_EQ(std::wstring(resolved), Vx::Testing::ProgramFolder() + L"trust_fixtures\\maker1.dll");
}

int g_referenceFailuresLeft = 0;

void FailWhileVerifyingTheReference(const wchar_t*) {
  if (g_referenceFailuresLeft > 0) {
    --g_referenceFailuresLeft;
    throw std::bad_alloc();
  }
}

// An allocation failure while the executable is being judged as the reference must leave no
// half-made reference behind: the next check judges the executable again, so a signed host does
// not fall back to the unsigned row of the policy for the rest of the process.
TEST_F(TrustCheckerTest, ReferenceInterruptedByAFailureIsJudgedAgain) {
  g_referenceFailuresLeft = 1;
  TrustSeam::OnVerify(Vx::Testing::ModulePath(nullptr), &FailWhileVerifyingTheReference);

  EXPECT_FALSE(Check(FixturePath(L"unsigned.dll"), nullptr));  // the failing check refuses
  EXPECT_EQ(g_referenceFailuresLeft, 0);

  EXPECT_EQ(Check(FixturePath(L"unsigned.dll"), nullptr), !Vx::Testing::HostIsSigned());
  EXPECT_TRUE(Check(FixturePath(L"maker1.dll"), nullptr));
}

// Copies `source` to a path of exactly `length` characters ("\\?\" form, nested directories).
std::wstring CopyToPathOfLength(const ScratchDirectory& dir, const std::wstring& source, size_t length) {
  std::wstring path = L"\\\\?\\" + dir.Path() + L"len" + std::to_wstring(length) + L"\\";
  ::CreateDirectoryW(path.c_str(), nullptr);
  while (length - path.size() > 200) {
    path += std::wstring(150, L'd') + L"\\";
    ::CreateDirectoryW(path.c_str(), nullptr);
  }
  path += std::wstring(length - path.size() - 4, L'f') + L".dll";
  ::CopyFileW(source.c_str(), path.c_str(), FALSE);
  return path;
}

TEST_F(TrustCheckerTest, PathOf520CharactersIsCheckedAnd521Refused) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  const std::wstring path520 = CopyToPathOfLength(dir, FixturePath(L"maker1.dll"), 520);
  const std::wstring path521 = CopyToPathOfLength(dir, FixturePath(L"maker1.dll"), 521);
  ASSERT_EQ(path520.size(), 520u);
  ASSERT_EQ(path521.size(), 521u);
  ASSERT_NE(::GetFileAttributesW(path521.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(Check(path520, kMaker1));
  EXPECT_FALSE(Check(path521, kMaker1));
  EXPECT_EQ(TrustSeam::VerifyCallsFor(path521), 0);
  wchar_t resolved[520];
  EXPECT_FALSE(checker_->CheckAndResolve(path520.c_str(), kMaker1, resolved, 520));
}

TEST_F(TrustCheckerTest, UnchangedFileIsVerifiedOnce) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  const std::wstring copy = dir.CopyOver(FixturePath(L"maker1.dll"), L"cached.dll");
  EXPECT_TRUE(Check(copy, kMaker1));
  EXPECT_TRUE(Check(copy, kMaker1));
  EXPECT_EQ(TrustSeam::VerifyCallsFor(copy), 1);

  std::wstring upper = copy;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_TRUE(Check(upper, kMaker1));
  EXPECT_EQ(TrustSeam::VerifyCallsFor(copy), 1);

  {
    Vx::VxUniqueFile file(::CreateFileW(copy.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.IsValid());
    FILETIME written = {0x30000000u, 0x01D60000u};
    ASSERT_TRUE(::SetFileTime(file.Get(), nullptr, nullptr, &written));
  }
  EXPECT_TRUE(Check(copy, kMaker1));
  EXPECT_EQ(TrustSeam::VerifyCallsFor(copy), 2);

  // A fresh working state has an empty cache.
  checker_->ReleaseState();
  EXPECT_FALSE(checker_->Check(copy.c_str(), kMaker1));  // no working state
  checker_ = Vx::VxTrustChecker::Instance();
  EXPECT_TRUE(Check(copy, kMaker1));
  EXPECT_EQ(TrustSeam::VerifyCallsFor(copy), 3);
}

TEST_F(TrustCheckerTest, DeletedFileIsNeverAnsweredFromTheCache) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  const std::wstring copy = dir.CopyOver(FixturePath(L"maker1.dll"), L"deleted.dll");
  EXPECT_TRUE(Check(copy, kMaker1));
  ASSERT_TRUE(::DeleteFileW(copy.c_str()));
  EXPECT_FALSE(Check(copy, kMaker1));
  EXPECT_EQ(TrustSeam::VerifyCallsFor(copy), 2);
}

// Results that Wine does not produce for these fixtures, put in place of the real answer.
TEST_F(TrustCheckerTest, ResultCodesAndWhichOfThemAreCached) {
  const struct {
    const wchar_t* name;
    LONG result;
    bool signedResult;
    int callsForTwoChecks;
  } cases[] = {
      {L"valid.dll", 0, true, 1},
      {L"expired.dll", static_cast<LONG>(CERT_E_EXPIRED), true, 1},
      {L"revoked.dll", static_cast<LONG>(CERT_E_REVOKED), false, 2},
      {L"distrusted.dll", static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST), false, 2},
      {L"settings.dll", static_cast<LONG>(CRYPT_E_SECURITY_SETTINGS), false, 2},
      {L"digest.dll", static_cast<LONG>(TRUST_E_BAD_DIGEST), false, 2},
  };
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  for (const auto& c : cases) {
    const std::wstring copy = dir.CopyOver(FixturePath(L"maker1.dll"), c.name);
    TrustSeam::Script(copy, c.result);
    EXPECT_EQ(Check(copy, kMaker1), c.signedResult) << c.name;
    EXPECT_EQ(Check(copy, kMaker1), c.signedResult) << c.name;
    EXPECT_EQ(TrustSeam::VerifyCallsFor(copy), c.callsForTwoChecks) << c.name;
  }
}

// Without the trust functions nothing counts as signed. The reference is still told by whether
// its file carries a signature: an unsigned host keeps the unsigned row, a signed host (which can
// no longer verify itself) refuses every check without an expected name.
TEST_F(TrustCheckerTest, MissingEntryPointMeansNothingCountsAsSigned) {
  checker_->ReleaseState();
  TrustSeam::DropCertNameToStr(true);
  checker_ = Vx::VxTrustChecker::Instance();
  const bool hostSigned = Vx::Testing::HostIsSigned();
  EXPECT_FALSE(Check(FixturePath(L"maker1.dll"), kMaker1));
  EXPECT_EQ(Check(FixturePath(L"unsigned.dll"), nullptr), !hostSigned);
  EXPECT_EQ(Check(FixturePath(L"other.dll"), nullptr), !hostSigned);
  EXPECT_EQ(Check(FixturePath(L"maker1.dll"), nullptr), !hostSigned);
  EXPECT_EQ(TrustSeam::VerifyCalls(), 0);
}

// A reference module that carries a signature is judged by it even when its verification fails,
// whatever the reason: it never takes the unsigned row. Only the checks that name their signer
// still pass.
TEST_F(TrustCheckerTest, AReferenceWhoseSignatureFailsRefusesEveryCheckWithoutAnExpectedName) {
  const struct {
    const wchar_t* name;
    LONG result;
    bool signerKnown;
  } cases[] = {
      {L"valid.dll", 0, true},
      {L"expired.dll", static_cast<LONG>(CERT_E_EXPIRED), true},
      {L"untrusted_root.dll", static_cast<LONG>(CERT_E_UNTRUSTEDROOT), false},
      {L"distrusted.dll", static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST), false},
      {L"revoked.dll", static_cast<LONG>(CERT_E_REVOKED), false},
      {L"settings.dll", static_cast<LONG>(CRYPT_E_SECURITY_SETTINGS), false},
      {L"digest.dll", static_cast<LONG>(TRUST_E_BAD_DIGEST), false},
      {L"no_signature.dll", static_cast<LONG>(TRUST_E_NOSIGNATURE), false},
  };
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    const std::wstring copy = dir.CopyOver(FixturePath(L"maker1.dll"), c.name);
    TrustSeam::Script(copy, c.result);
    Vx::VxUniqueModule reference(::LoadLibraryW(copy.c_str()));
    ASSERT_TRUE(reference.IsValid());
    checker_->SetReferenceModule(reference.Get());
    EXPECT_EQ(Check(FixturePath(L"maker1.dll"), nullptr), c.signerKnown);
    EXPECT_FALSE(Check(FixturePath(L"unsigned.dll"), nullptr));
    EXPECT_FALSE(Check(FixturePath(L"maker2.dll"), nullptr));
    EXPECT_TRUE(Check(FixturePath(L"tencent.dll"), Vx::Settings::kQmSignerName));
  }
}

TEST_F(TrustCheckerTest, CatalogSearchSkipsFilesOver32MiB) {
  EXPECT_TRUE(Check(FixturePath(L"maker1.dll"), kMaker1));  // sets the reference first
  const int before = TrustSeam::HashCalls();
  EXPECT_FALSE(Check(FixturePath(L"large_unsigned.dll"), kMaker1));
  EXPECT_EQ(TrustSeam::RealResultFor(FixturePath(L"large_unsigned.dll")),
            static_cast<LONG>(TRUST_E_NOSIGNATURE));
  EXPECT_EQ(TrustSeam::HashCalls(), before);
  EXPECT_FALSE(Check(FixturePath(L"unsigned.dll"), kMaker1));
  EXPECT_GT(TrustSeam::HashCalls(), before);
}

TEST_F(TrustCheckerTest, MissingOrOverlongPathsAreRefused) {
  EXPECT_FALSE(checker_->Check(nullptr, nullptr));
  EXPECT_FALSE(checker_->Check(L"", nullptr));
  const std::wstring longName(521, L'a');
  EXPECT_FALSE(checker_->Check(longName.c_str(), nullptr));
  EXPECT_EQ(TrustSeam::VerifyCalls(), 0);
}

TEST_F(TrustCheckerTest, InstanceHasInitialisedOleOnItsThread) {
  const HRESULT again = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  EXPECT_EQ(again, S_FALSE);
  if (SUCCEEDED(again)) ::CoUninitialize();
}

}  // namespace
