// The checker's pure rules: signer names from subject texts, the reference policy, path rules.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/trust_path.h"
#include "foundation/trust_policy.h"
#include "foundation/trust_subject.h"

namespace {

struct SubjectCase {
  const wchar_t* subject;
  size_t capacity;
  const wchar_t* signer;
};

TEST(TrustSubject, SignerNameFromSubjectText) {
  const SubjectCase cases[] = {
      {L"C=CN, O=Maker, CN=Maker Ltd", 511, L"Maker Ltd"},
      {L"CN=First, O=Maker", 511, L"First"},
      {L"C=CN, O=Maker, CN=\"Maker Software Co., Ltd.\"", 511, L"Maker Software Co., Ltd."},
      {L"C=CN, O=Maker, OU=unit.example", 511, L"unit.example"},
      {L"C=CN, OU=\"Quoted, Unit\"", 511, L"Quoted, Unit"},
      // An OU that carries "CN=<name>," is no CN: only a real attribute start counts.
      {L"C=CN, O=X, OU=\"CN=test.corvane.example,\", CN=Crafted", 511, L"Crafted"},
      {L"C=CN, OU=\"CN=test.corvane.example,\"", 511, L"CN=test.corvane.example,"},
      {L"C=CN, O=ACN=Evil, CN=Good", 511, L"Good"},
      {L"C=CN, O=\"A, CN=Evil\", CN=Good", 511, L"Good"},
      {L"C=CN, OU=Dev + CN=Maker", 511, L"Maker"},
      {L"C=CN, O=Maker, cn=lower", 511, L""},
      {L"C=CN, O=Maker", 511, L""},
      {L"", 511, L""},
      // An unterminated quoted CN gives no name, and the OU does not stand in for it.
      {L"OU=unit, CN=\"open", 511, L""},
      {L"CN=abcd", 5, L"abcd"},
      {L"CN=abcde", 5, L"abcd"},   // exactly the capacity: the last character goes
      {L"CN=abcdef", 5, L""},      // longer than the capacity: no value
      {L"CN=\"abcde\"", 5, L"abcd"},
  };
  for (const SubjectCase& c : cases) {
    wchar_t signer[16] = L"stale";
    std::vector<wchar_t> big(600, L'x');
    wchar_t* out = c.capacity < 16 ? signer : big.data();
    Vx::ExtractSignerName(c.subject, out, c.capacity);
    EXPECT_EQ(std::wstring(out), std::wstring(c.signer)) << c.subject;
  }
}

TEST(TrustSubject, SignerNeverWrittenPastCapacity) {
  wchar_t buffer[8];
  for (wchar_t& c : buffer) c = L'#';
  Vx::ExtractSignerName(L"CN=abcd", buffer, 5);
  EXPECT_EQ(std::wstring(buffer), L"abcd");
  EXPECT_EQ(buffer[5], L'#');
}

struct PolicyCase {
  bool referenceSigned;
  const wchar_t* referenceSigner;
  bool fileSigned;
  const wchar_t* fileSigner;
  bool accepted;
};

TEST(TrustPolicy, ReferencePolicyTable) {
  const std::vector<std::wstring> trusted = {L"Maker Co., Ltd.", L"maker.example"};
  const PolicyCase cases[] = {
      // Reference not signed.
      {false, L"", false, L"", true},
      {false, L"", true, L"Maker Co., Ltd.", true},
      {false, L"", true, L"maker.example", true},
      {false, L"", true, L"Someone Else", false},
      {false, L"", true, L"MAKER.EXAMPLE", false},
      // Reference signed under a trusted name: only its own signer.
      {true, L"Maker Co., Ltd.", false, L"", false},
      {true, L"Maker Co., Ltd.", true, L"Maker Co., Ltd.", true},
      {true, L"Maker Co., Ltd.", true, L"maker.example", false},
      {true, L"Maker Co., Ltd.", true, L"Someone Else", false},
      {true, L"maker.example", true, L"maker.example", true},
      // Reference signed under another name.
      {true, L"Someone Else", false, L"", true},
      {true, L"Someone Else", true, L"Someone Else", false},
      {true, L"Someone Else", true, L"maker.example", true},
      {true, L"", true, L"Maker Co., Ltd.", true},
  };
  for (const PolicyCase& c : cases) {
    const Vx::VxReferenceState reference{c.referenceSigned, c.referenceSigner};
    EXPECT_EQ(Vx::AcceptByReferencePolicy(reference, c.fileSigned, c.fileSigner, trusted), c.accepted)
        << "reference " << c.referenceSigned << " '" << c.referenceSigner << "', file "
        << c.fileSigned << " '" << c.fileSigner << "'";
  }
}

TEST(TrustPath, AbsolutePaths) {
  const struct {
    const wchar_t* path;
    bool absolute;
  } cases[] = {
      {L"C:\\a.dll", true}, {L"c:/a.dll", true},   {L"\\\\server\\share\\a.dll", true},
      {L"\\\\?\\C:\\a.dll", true}, {L"C:a.dll", false}, {L"\\a.dll", false},
      {L"a.dll", false},    {L"\\\\", true},      {L"\\", false}, {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Vx::IsAbsoluteTrustPath(c.path), c.absolute) << c.path;
}

TEST(TrustPath, ReferenceDirectory) {
  const struct {
    const wchar_t* modulePath;
    const wchar_t* directory;
  } cases[] = {
      {L"C:\\bin\\Tessark.dll", L"C:\\bin\\"},
      {L"C:\\bin/sub\\Tessark.dll", L"C:\\bin/sub\\"},
      {L"C:\\bin\\sub/Tessark.dll", L"C:\\bin\\"},  // a backslash wins over a later slash
      {L"C:/bin/Tessark.dll", L"C:/bin/"},
      {L"Tessark.dll", L""},
  };
  for (const auto& c : cases) {
    wchar_t directory[Vx::kTrustPathBuffer];
    Vx::ReferenceDirectoryOf(c.modulePath, directory);
    EXPECT_EQ(std::wstring(directory), std::wstring(c.directory)) << c.modulePath;
  }
}

TEST(TrustPath, ResolveAgainstReferenceDirectoryWithinLimits) {
  wchar_t full[Vx::kTrustPathBuffer];
  ASSERT_TRUE(Vx::ResolveTrustPath(L"D:\\x\\a.dll", L"C:\\bin\\", full, Vx::kTrustPathBuffer));
  EXPECT_EQ(std::wstring(full), L"D:\\x\\a.dll");
  ASSERT_TRUE(Vx::ResolveTrustPath(L"sub\\a.dll", L"C:\\bin\\", full, Vx::kTrustPathBuffer));
  EXPECT_EQ(std::wstring(full), L"C:\\bin\\sub\\a.dll");

  EXPECT_FALSE(Vx::ResolveTrustPath(nullptr, L"C:\\bin\\", full, Vx::kTrustPathBuffer));
  EXPECT_FALSE(Vx::ResolveTrustPath(L"", L"C:\\bin\\", full, Vx::kTrustPathBuffer));

  const std::wstring directory = L"C:\\bin\\";
  const std::wstring fits(520 - directory.size(), L'a');
  ASSERT_TRUE(Vx::ResolveTrustPath(fits.c_str(), directory.c_str(), full, Vx::kTrustPathBuffer));
  EXPECT_EQ(std::wstring(full).size(), 520u);
  const std::wstring tooLong = fits + L"a";
  EXPECT_FALSE(Vx::ResolveTrustPath(tooLong.c_str(), directory.c_str(), full, Vx::kTrustPathBuffer));

  const std::wstring absolute520 = L"C:\\" + std::wstring(517, L'a');
  EXPECT_TRUE(Vx::ResolveTrustPath(absolute520.c_str(), L"", full, Vx::kTrustPathBuffer));
  const std::wstring absolute521 = absolute520 + L"a";
  EXPECT_FALSE(Vx::ResolveTrustPath(absolute521.c_str(), L"", full, Vx::kTrustPathBuffer));
  // A caller's buffer that cannot take the whole path gets nothing rather than a cut path.
  EXPECT_FALSE(Vx::ResolveTrustPath(absolute520.c_str(), L"", full, 520));
  EXPECT_EQ(full[0], L'\0');
}

TEST(TrustPath, RelativeWithoutReferenceIsTakenAgainstCurrentDirectory) {
  wchar_t current[MAX_PATH];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(length, 0u);
  std::wstring expected(current, length);
  if (expected.back() != L'\\') expected += L'\\';
  wchar_t full[Vx::kTrustPathBuffer];
  ASSERT_TRUE(Vx::ResolveTrustPath(L"a.dll", L"", full, Vx::kTrustPathBuffer));
  EXPECT_EQ(std::wstring(full), expected + L"a.dll");
}

}  // namespace
