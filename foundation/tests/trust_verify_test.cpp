// The two signature checks called directly: what Wine reports for the fixtures, the structures and
// flags handed to WinVerifyTrust, and the catalog path (which Wine never finds a catalog for)
// driven through replaced entry points, including that every path releases what it took.
#include <gtest/gtest.h>

#include <windows.h>
#include <softpub.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/scoped_handle.h"
#include "foundation/signature_directory.h"
#include "foundation/tests/trust_test_support.h"
#include "foundation/trust_api.h"
#include "foundation/trust_verify.h"
#include "vx_build_settings.h"

namespace {

using Vx::Testing::FixturePath;

// The null test comes first because memcmp must not be given a null pointer.
bool SameGuid(const GUID* a, const GUID& b) { return a && memcmp(a, &b, sizeof(GUID)) == 0; }

// A null `signer` in a row means that the name left in the buffer is not checked. The unsigned row
// expects an empty name, which shows that the "stale" text is cleared on that path.
TEST(TrustVerify, EmbeddedSignaturesOfTheFixtures) {
  Vx::VxTrustApi api;
  ASSERT_TRUE(api.Bind());
  const struct {
    const wchar_t* fixture;
    LONG code;
    const wchar_t* signer;
  } cases[] = {
      {L"maker1.dll", Vx::kTrustValid, Vx::Settings::kTrustedSignerNames[0]},
      {L"maker2.dll", Vx::kTrustValid, Vx::Settings::kTrustedSignerNames[1]},
      {L"ou_only.dll", Vx::kTrustValid, Vx::Settings::kTrustedSignerNames[1]},
      {L"quoted_cn.dll", Vx::kTrustValid, L"Quoted Test Signer, Inc."},
      {L"crafted_ou.dll", Vx::kTrustValid, L"Crafted Test Signer"},
      {L"tencent.dll", Vx::kTrustValid, Vx::Settings::kQmSignerName},
      {L"maker1_tampered.dll", Vx::kTrustOtherFailure, nullptr},
      {L"unsigned.dll", Vx::kTrustNoSignature, L""},
      {L"missing.dll", Vx::kTrustOtherFailure, nullptr},
  };
  for (const auto& c : cases) {
    wchar_t signer[512] = L"stale";
    const std::wstring path = FixturePath(c.fixture);
    // No open file is handed over, so the check has only the path to go by. The capacity of 511 is
    // one less than the buffer holds.
    const LONG code = Vx::VerifyEmbedded(api.entries, true, path.c_str(), INVALID_HANDLE_VALUE, signer, 511);
    // For a file that does not exist the exact code is left open: anything but kTrustValid passes,
    // and the row's own code is not compared.
    if (std::wstring(c.fixture) == L"missing.dll") {
      EXPECT_NE(code, Vx::kTrustValid) << c.fixture;
      continue;
    }
    EXPECT_EQ(code, c.code) << c.fixture;
    if (c.signer) {
      EXPECT_EQ(std::wstring(signer), std::wstring(c.signer)) << c.fixture;
    }
  }
}

std::vector<uint8_t> FileBytes(const std::wstring& path) {
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
  std::vector<uint8_t> bytes(::GetFileSize(file.Get(), nullptr));
  DWORD read = 0;
  if (bytes.empty() || !::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
    bytes.clear();
  }
  bytes.resize(read);
  return bytes;
}

// Whether a file carries a signature at all, read from its headers: the real fixtures through a
// held handle, and headers cut short or changed in one field.
TEST(TrustVerify, SignatureDirectoryOfAFile) {
  for (const auto& c : {std::make_pair(L"unsigned.dll", Vx::VxSignatureDirectory::kAbsent),
                        std::make_pair(L"maker1.dll", Vx::VxSignatureDirectory::kPresent),
                        std::make_pair(L"maker1_tampered.dll", Vx::VxSignatureDirectory::kPresent)}) {
    Vx::VxUniqueFile file(::CreateFileW(FixturePath(c.first).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.IsValid()) << c.first;
    EXPECT_EQ(Vx::FindSignatureDirectory(file.Get()), c.second) << c.first;
  }
  EXPECT_EQ(Vx::FindSignatureDirectory(INVALID_HANDLE_VALUE), Vx::VxSignatureDirectory::kUnreadable);

  const std::vector<uint8_t> unsignedImage = FileBytes(FixturePath(L"unsigned.dll"));
  ASSERT_GT(unsignedImage.size(), 0x200u);
  uint32_t peOffset = 0;
  std::memcpy(&peOffset, &unsignedImage[0x3C], sizeof peOffset);
  // The signature, the file header and the 32-bit optional header up to its fifth directory.
  const size_t entry = peOffset + 4 + 20 + 96 + 4 * 8;
  ASSERT_LT(entry + 8, unsignedImage.size());
  std::vector<uint8_t> sizeOnly = unsignedImage;
  sizeOnly[entry + 4] = 1;
  std::vector<uint8_t> wrongMagic = unsignedImage;
  wrongMagic[peOffset] = 'X';
  const std::vector<uint8_t> cutBeforeTheEntry(unsignedImage.begin(), unsignedImage.begin() + entry + 4);
  const std::string text = "MZ is all this file has";
  const struct {
    const char* label;
    std::vector<uint8_t> bytes;
    Vx::VxSignatureDirectory expected;
  } cases[] = {
      {"the unsigned image", unsignedImage, Vx::VxSignatureDirectory::kAbsent},
      {"only the entry's size set", sizeOnly, Vx::VxSignatureDirectory::kPresent},
      {"no PE signature", wrongMagic, Vx::VxSignatureDirectory::kUnreadable},
      {"cut inside the entry", cutBeforeTheEntry, Vx::VxSignatureDirectory::kUnreadable},
      {"not an image", std::vector<uint8_t>(text.begin(), text.end()), Vx::VxSignatureDirectory::kUnreadable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Vx::SignatureDirectoryOf(c.bytes.data(), c.bytes.size()), c.expected) << c.label;
  }
}

// Success from WinVerifyTrust is 0 and becomes code 2, so a raw result must not be mistaken for a
// code: a raw 1 becomes 6, while code 1 means no signature. Four failures have codes of their own,
// and the remaining rows share 6.
TEST(TrustVerify, ResultCodes) {
  const struct {
    LONG result;
    LONG code;
  } cases[] = {
      {0, 2},
      {static_cast<LONG>(TRUST_E_NOSIGNATURE), 1},
      {static_cast<LONG>(CERT_E_EXPIRED), 3},
      {static_cast<LONG>(CERT_E_REVOKED), 4},
      {static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST), 5},
      {static_cast<LONG>(CRYPT_E_SECURITY_SETTINGS), 6},
      {static_cast<LONG>(TRUST_E_BAD_DIGEST), 6},
      {1, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(Vx::TrustCodeForResult(c.result), c.code) << c.result;
}

// What the replaced entry points saw.
struct Recorded {
  // The table as bound, kept so that the fakes can forward to it.
  Vx::VxTrustEntryPoints real;
  int verifyCalls = 0;
  int closeCalls = 0;
  DWORD dataSize = 0, innerSize = 0, uiChoice = 0, revocation = 0, unionChoice = 0, flags = 0;
  bool actionIsGeneric = false, actionIsDriver = false;
  std::wstring catalogFile, memberTag, memberPath;
  // Returned by FakeVerify only while forwardToReal is false.
  LONG verifyAnswer = 0;
  bool forwardToReal = true;
  // Catalog fakes.
  bool catalogFound = true, catalogInfoWorks = true, acquireWorks = true;
  // How many of the next FakeHash calls fail. It counts down to 0, and from then on the real hash
  // runs. Each failing call reports hashSizeReported as the size needed.
  int hashFailuresFirst = 0;
  DWORD hashSizeReported = 0;
  // Gets one entry per hash call, so its length is also the number of calls.
  std::vector<DWORD> hashBufferSizes;
  int releasedCatalogs = 0, releasedAdmins = 0, enumCalls = 0;
};
// Global because the entry points are plain function pointers, with no argument through which a
// fake could reach the test's own object.
Recorded g;
// A made-up handle that is only compared. It must not reach a real catalog function, which is why
// the lookup, information and release calls are all faked together.
const HCATINFO kFakeCatalog = reinterpret_cast<HCATINFO>(0x1234);

LONG WINAPI FakeVerify(HWND window, GUID* action, LPVOID raw) {
  auto* data = static_cast<WINTRUST_DATA*>(raw);
  // Closing is handled before anything is recorded, so it cannot overwrite what the verifying call
  // showed. When the real verify ran, its state has to go back to the real close; a made-up answer
  // left no state to free.
  if (data->dwStateAction == WTD_STATEACTION_CLOSE) {
    ++g.closeCalls;
    return g.forwardToReal ? g.real.WinVerifyTrust(window, action, raw) : 0;
  }
  ++g.verifyCalls;
  g.dataSize = data->cbStruct;
  g.uiChoice = data->dwUIChoice;
  g.revocation = data->fdwRevocationChecks;
  g.unionChoice = data->dwUnionChoice;
  g.flags = data->dwProvFlags;
  g.actionIsGeneric = SameGuid(action, WINTRUST_ACTION_GENERIC_VERIFY_V2);
  g.actionIsDriver = SameGuid(action, DRIVER_ACTION_VERIFY);
  // pFile and pCatalog share a union, so dwUnionChoice has to be looked at before either is read.
  // The strings are copied because the caller's structures need not outlive the call.
  if (data->dwUnionChoice == WTD_CHOICE_FILE) {
    g.innerSize = data->pFile->cbStruct;
  } else if (data->dwUnionChoice == WTD_CHOICE_CATALOG) {
    g.innerSize = data->pCatalog->cbStruct;
    g.catalogFile = data->pCatalog->pcwszCatalogFilePath;
    g.memberTag = data->pCatalog->pcwszMemberTag;
    g.memberPath = data->pCatalog->pcwszMemberFilePath;
  }
  return g.forwardToReal ? g.real.WinVerifyTrust(window, action, raw) : g.verifyAnswer;
}

// A faked verification leaves no provider state to look into. With null here, the catalog check
// gives an empty signer name.
CRYPT_PROVIDER_DATA* WINAPI NoProviderData(HANDLE) { return nullptr; }

BOOL WINAPI FakeAcquire(HCATADMIN* admin, const GUID* subsystem, DWORD flags) {
  if (!g.acquireWorks) return FALSE;
  // The context is a real one, so it must go to the real release function, which
  // CountingReleaseAdmin calls after counting.
  return g.real.AcquireContext(admin, subsystem, flags);
}
BOOL WINAPI CountingReleaseAdmin(HCATADMIN admin, DWORD flags) {
  ++g.releasedAdmins;
  return g.real.ReleaseContext(admin, flags);
}
HCATINFO WINAPI FakeEnum(HCATADMIN, BYTE*, DWORD, DWORD, HCATINFO*) {
  ++g.enumCalls;
  return g.catalogFound ? kFakeCatalog : nullptr;
}
BOOL WINAPI FakeCatalogInfo(HCATINFO catalog, CATALOG_INFO* info, DWORD) {
  // Refusing other handles means that a passing test also shows that the handle from FakeEnum was
  // the one passed on.
  if (!g.catalogInfoWorks || catalog != kFakeCatalog) return FALSE;
  wcscpy(info->wszCatalogFile, L"C:\\windows\\catroot\\fake.cat");
  return TRUE;
}
BOOL WINAPI FakeReleaseCatalog(HCATADMIN, HCATINFO catalog, DWORD) {
  if (catalog == kFakeCatalog) ++g.releasedCatalogs;
  return TRUE;
}
BOOL WINAPI FakeHash(HANDLE file, DWORD* size, BYTE* hash, DWORD flags) {
  // The size is both input and output, so the caller's buffer size is noted before a failure
  // overwrites it.
  g.hashBufferSizes.push_back(*size);
  if (g.hashFailuresFirst > 0) {
    --g.hashFailuresFirst;
    *size = g.hashSizeReported;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return g.real.CalcHashFromFileHandle(file, size, hash, flags);
}

class TrustVerifySeamTest : public ::testing::Test {
 protected:
  // Each test binds a table of its own. The real pointers go into g before FakeVerify is put in;
  // taken afterwards, g.real would name the fake and forwarding would never end. Resetting g also
  // turns forwarding back on.
  void SetUp() override {
    ASSERT_TRUE(api_.Bind());
    g = Recorded();
    g.real = api_.entries;
    api_.entries.WinVerifyTrust = &FakeVerify;
  }
  // Switches verification to made-up answers and replaces the catalog calls, while the file hash
  // and the administrator context stay real. It has to follow SetUp, since the fakes forward
  // through g.real.
  void UseFakeCatalog() {
    g.forwardToReal = false;
    api_.entries.AcquireContext = &FakeAcquire;
    api_.entries.ReleaseContext = &CountingReleaseAdmin;
    api_.entries.EnumCatalogFromHash = &FakeEnum;
    api_.entries.CatalogInfoFromContext = &FakeCatalogInfo;
    api_.entries.ReleaseCatalogContext = &FakeReleaseCatalog;
    api_.entries.ProvDataFromStateData = &NoProviderData;
    api_.entries.CalcHashFromFileHandle = &FakeHash;
  }
  Vx::VxTrustApi api_;
};

TEST_F(TrustVerifySeamTest, EmbeddedCheckStructuresAndFlags) {
  const std::wstring path = FixturePath(L"maker1.dll");
  for (const bool newer : {true, false}) {
    // Both passes share g, so without this reset the second pass would count 2 calls.
    g.verifyCalls = g.closeCalls = 0;
    wchar_t signer[512];
    EXPECT_EQ(Vx::VerifyEmbedded(api_.entries, newer, path.c_str(), INVALID_HANDLE_VALUE, signer, 511), Vx::kTrustValid);
    EXPECT_EQ(g.verifyCalls, 1);
    EXPECT_EQ(g.closeCalls, 1);
    // Literal sizes catch a cbStruct that grows with newer headers, which a comparison with sizeof
    // would hide. In a 32-bit build, 48 bytes are the twelve four-byte fields of WINTRUST_DATA up
    // to dwUIContext.
    EXPECT_EQ(g.dataSize, 48u);
    EXPECT_EQ(g.innerSize, 16u);
    EXPECT_EQ(g.uiChoice, static_cast<DWORD>(WTD_UI_NONE));
    EXPECT_EQ(g.revocation, static_cast<DWORD>(WTD_REVOKE_NONE));
    EXPECT_EQ(g.unionChoice, static_cast<DWORD>(WTD_CHOICE_FILE));
    // In both modes this is the catalog check's value plus 0x100: 0x1300 against 0x1200, and 0x110
    // against 0x10.
    EXPECT_EQ(g.flags, newer ? 0x1300u : 0x110u);
    EXPECT_TRUE(g.actionIsGeneric);
  }
}

TEST_F(TrustVerifySeamTest, FoundCatalogIsVerifiedWithTheMemberTagAndReleased) {
  UseFakeCatalog();
  const std::wstring path = FixturePath(L"unsigned.dll");
  // The tag the catalog search must use: the file's hash in upper-case hexadecimal.
  std::wstring expectedTag;
  {
    Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    BYTE hash[256];
    DWORD size = sizeof(hash);
    // `size` goes in as the room in the buffer and comes back as the length of the hash, which is
    // what the tag is built from.
    ASSERT_TRUE(g.real.CalcHashFromFileHandle(file.Get(), &size, hash, 0));
    expectedTag = Vx::CatalogMemberTag(hash, size);
  }
  for (const bool newer : {true, false}) {
    g.releasedCatalogs = g.releasedAdmins = g.closeCalls = g.verifyCalls = 0;
    g.verifyAnswer = 0;
    wchar_t signer[512] = L"stale";
    EXPECT_EQ(Vx::VerifyCatalog(api_.entries, newer, path.c_str(), INVALID_HANDLE_VALUE, signer, 511), Vx::kTrustValid);
    // The catalog check succeeds and still clears the old text: valid here does not imply a signer
    // name.
    EXPECT_EQ(std::wstring(signer), L"");
    EXPECT_EQ(g.verifyCalls, 1);
    EXPECT_EQ(g.closeCalls, 1);
    EXPECT_TRUE(g.actionIsDriver);
    EXPECT_EQ(g.dataSize, 48u);
    // Nine four-byte fields in a 32-bit build, up to pcCatalogContext.
    EXPECT_EQ(g.innerSize, 36u);
    EXPECT_EQ(g.unionChoice, static_cast<DWORD>(WTD_CHOICE_CATALOG));
    EXPECT_EQ(g.revocation, static_cast<DWORD>(WTD_REVOKE_WHOLECHAIN));
    EXPECT_EQ(g.flags, newer ? 0x1200u : 0x10u);
    EXPECT_EQ(g.catalogFile, L"C:\\windows\\catroot\\fake.cat");
    EXPECT_EQ(g.memberTag, expectedTag);
    EXPECT_EQ(g.memberPath, path);
    EXPECT_EQ(g.releasedCatalogs, 1);
    EXPECT_EQ(g.releasedAdmins, 1);
  }
  // Each hash byte becomes two digits, so the tag's length is even.
  EXPECT_EQ(expectedTag.size() % 2, 0u);
  EXPECT_EQ(expectedTag.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
}

// Each row stops the catalog check at a different step and expects back just what had been taken
// by then. A revoked signature gets as far as verification, so catalog and context are both
// released. With no catalog found only the context is, with unreadable information both are though
// nothing was verified, and with no context there is nothing to release. The three that never
// verify report code 1, as for an unsigned file.
TEST_F(TrustVerifySeamTest, CatalogResultCodeAndFailurePathsReleaseEverything) {
  UseFakeCatalog();
  const std::wstring path = FixturePath(L"unsigned.dll");
  const struct {
    const char* what;
    bool acquire, found, info;
    LONG answer;
    LONG code;
    int verifies, catalogs, admins;
  } cases[] = {
      {"revoked catalog signature", true, true, true, static_cast<LONG>(CERT_E_REVOKED), 4, 1, 1, 1},
      {"no catalog", true, false, true, 0, 1, 0, 0, 1},
      {"catalog information unreadable", true, true, false, 0, 1, 0, 1, 1},
      {"no administrator context", false, true, true, 0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    g.releasedCatalogs = g.releasedAdmins = g.verifyCalls = g.enumCalls = 0;
    g.acquireWorks = c.acquire;
    g.catalogFound = c.found;
    g.catalogInfoWorks = c.info;
    g.verifyAnswer = c.answer;
    wchar_t signer[512];
    EXPECT_EQ(Vx::VerifyCatalog(api_.entries, true, path.c_str(), INVALID_HANDLE_VALUE, signer, 511), c.code) << c.what;
    EXPECT_EQ(g.verifyCalls, c.verifies) << c.what;
    EXPECT_EQ(g.releasedCatalogs, c.catalogs) << c.what;
    EXPECT_EQ(g.releasedAdmins, c.admins) << c.what;
  }
}

TEST_F(TrustVerifySeamTest, HashIsRetriedOnceWithTheReportedSize) {
  UseFakeCatalog();
  const std::wstring path = FixturePath(L"unsigned.dll");
  // The first call offers 256 bytes, fails and reports 300; the second offers 300 and reaches the
  // real hash, so the check goes on to the catalog.
  g.hashFailuresFirst = 1;
  g.hashSizeReported = 300;
  wchar_t signer[512];
  EXPECT_EQ(Vx::VerifyCatalog(api_.entries, true, path.c_str(), INVALID_HANDLE_VALUE, signer, 511), Vx::kTrustValid);
  ASSERT_EQ(g.hashBufferSizes.size(), 2u);
  EXPECT_EQ(g.hashBufferSizes[0], 256u);
  EXPECT_EQ(g.hashBufferSizes[1], 300u);

  g.hashBufferSizes.clear();
  // Both tries fail now. The check gives up without a third and before any catalog lookup, and the
  // file counts as having no signature.
  g.hashFailuresFirst = 2;
  g.enumCalls = 0;
  g.releasedAdmins = 0;
  EXPECT_EQ(Vx::VerifyCatalog(api_.entries, true, path.c_str(), INVALID_HANDLE_VALUE, signer, 511), Vx::kTrustNoSignature);
  EXPECT_EQ(g.hashBufferSizes.size(), 2u);
  EXPECT_EQ(g.enumCalls, 0);

  // The two failures above are used up, so FakeHash would succeed if called. The empty list
  // therefore shows that this file is turned away before any hashing.
  g.hashBufferSizes.clear();
  EXPECT_EQ(Vx::VerifyCatalog(api_.entries, true, FixturePath(L"large_unsigned.dll").c_str(), INVALID_HANDLE_VALUE, signer,
                              511),
            Vx::kTrustNoSignature);
  EXPECT_TRUE(g.hashBufferSizes.empty());
}

}  // namespace
