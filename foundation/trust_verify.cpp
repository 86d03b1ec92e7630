/*
 * Asks WinTrust whether a file is validly signed, either inside the file itself or through a
 * catalog that lists its hash, and reduces the answer to a trust code and a signer name. Both
 * verifiers fill the request structures, call WinVerifyTrust and hand the still open state to
 * FinishVerification, which reads the signer before that state is closed. INVALID_HANDLE_VALUE as
 * the held handle means that the file is reached by its path; a real handle stays the caller's,
 * but its file pointer is moved.
 */
#include "foundation/trust_verify.h"

#include <softpub.h>

#include <cstddef>
#include <vector>

#include "foundation/hex_text.h"
#include "foundation/scoped_handle.h"
#include "foundation/trust_handles.h"
#include "foundation/trust_subject.h"

namespace Vx {
namespace {

// The structures are declared shorter than the SDK's newest layouts; the members that are used
// must sit where those shorter layouts put them.
static_assert(offsetof(WINTRUST_FILE_INFO, pgKnownSubject) == 12, "file info layout");
// cbStruct is later set to the shorter size, so the real structure must be at least that large.
static_assert(sizeof(WINTRUST_FILE_INFO) >= kTrustFileInfoSize, "file info size");
// These offsets hold only with 4-byte pointers, so a 64-bit build stops at compile time instead of
// passing a wrong layout.
static_assert(offsetof(WINTRUST_DATA, pPolicyCallbackData) == 4, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, pSIPClientData) == 8, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, dwUIChoice) == 12, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, fdwRevocationChecks) == 16, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, dwUnionChoice) == 20, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, pFile) == 24, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, dwStateAction) == 28, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, hWVTStateData) == 32, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, pwszURLReference) == 36, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, dwProvFlags) == 40, "trust data layout");
static_assert(offsetof(WINTRUST_DATA, dwUIContext) == 44, "trust data layout");
static_assert(sizeof(WINTRUST_DATA) >= kTrustDataSize, "trust data size");
static_assert(offsetof(WINTRUST_CATALOG_INFO, pcwszMemberTag) == 12, "catalog info layout");
static_assert(offsetof(WINTRUST_CATALOG_INFO, pcwszMemberFilePath) == 16, "catalog info layout");
static_assert(offsetof(WINTRUST_CATALOG_INFO, cbCalculatedFileHash) == 28, "catalog info layout");
static_assert(offsetof(WINTRUST_CATALOG_INFO, pcCatalogContext) == 32, "catalog info layout");
static_assert(sizeof(WINTRUST_CATALOG_INFO) >= kTrustCatalogInfoSize, "catalog info size");

// Compared with a length that counts the terminator, so the longest subject text accepted is 511
// characters.
constexpr DWORD kSubjectChars = 512;

// WinVerifyTrust takes this value as "no interactive user", so it shows no dialog.
HWND NoWindow() { return static_cast<HWND>(INVALID_HANDLE_VALUE); }

void ClearSigner(wchar_t* signer, size_t capacity) {
  if (signer && capacity) signer[0] = L'\0';
}

// Reads the signer unless the file had no signature at all, then closes the state.
LONG FinishVerification(const VxTrustEntryPoints& api, GUID* action, WINTRUST_DATA* data,
                        LONG result, wchar_t* signer, size_t capacity) {
  // Declared before the signer is read, so its destructor closes the state only on return; the
  // provider data that ReadSigner walks belongs to that state.
  VxTrustVerifyState state(api, action, data);
  if (signer && capacity) {
    ClearSigner(signer, capacity);
    // Other failures, such as an expired or revoked certificate, still yield a name. A non-empty
    // signer is therefore no verdict; callers must look at the code as well.
    if (result != TRUST_E_NOSIGNATURE) ReadSigner(api, data->hWVTStateData, signer, capacity);
  }
  return TrustCodeForResult(result);
}

// Hashes the file the way the catalog search wants it; an empty vector when it cannot.
// A held file is hashed through its handle from its first byte; otherwise the path is opened.
std::vector<BYTE> HashForCatalog(const VxTrustEntryPoints& api, const wchar_t* path, HANDLE held) {
  // Owns only a file opened here; a held handle is never put into it and stays open for the
  // caller.
  VxUniqueFile opened;
  HANDLE file = held;
  if (held == INVALID_HANDLE_VALUE) {
    opened.Reset(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr));
    if (!opened.IsValid()) return {};
    file = opened.Get();
  } else {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
  }
  LARGE_INTEGER size;
  // A file of exactly kCatalogMaxFileSize bytes is still hashed; one byte more gives the empty
  // vector, which VerifyCatalog reports as no signature.
  if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
      static_cast<ULONGLONG>(size.QuadPart) > kCatalogMaxFileSize) {
    return {};
  }
  std::vector<BYTE> hash(256);
  DWORD hashSize = static_cast<DWORD>(hash.size());
  if (!api.CalcHashFromFileHandle(file, &hashSize, hash.data(), 0)) {
    // A failure that reports a size is retried once with a buffer of that size; a failure that
    // reports zero gives up.
    if (hashSize == 0) return {};
    hash.assign(hashSize, 0);
    if (held != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER start{};
      if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
    }
    if (!api.CalcHashFromFileHandle(file, &hashSize, hash.data(), 0)) return {};
  }
  // Keeps resize from growing the vector, which would pad the hash with zero bytes. Normally it
  // shrinks: a 20-byte hash cuts the 256-byte buffer to 20.
  if (hashSize == 0 || hashSize > hash.size()) return {};
  hash.resize(hashSize);
  return hash;
}

}  // namespace

// Only a result of 0 becomes kTrustValid. A result not listed falls to kTrustOtherFailure, so an
// unfamiliar error never counts as signed.
LONG TrustCodeForResult(LONG result) {
  switch (result) {
    case 0:
      return kTrustValid;
    case static_cast<LONG>(TRUST_E_NOSIGNATURE):
      return kTrustNoSignature;
    case static_cast<LONG>(CERT_E_EXPIRED):
      return kTrustExpired;
    case static_cast<LONG>(CERT_E_REVOKED):
      return kTrustRevoked;
    case static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST):
      return kTrustDistrusted;
    default:
      return kTrustOtherFailure;
  }
}

// The case matters: the tag has to be spelled as the catalog names its member, here as upper-case
// hex text.
std::wstring CatalogMemberTag(const BYTE* hash, DWORD size) {
  return HexText<wchar_t>(hash, size, HexCase::kUpper);
}

// Goes from the state to the provider data, to the first signer (index 0, not a countersigner), to
// the certificate at the start of its chain. A missing step leaves the signer empty, which callers
// cannot tell from a subject without a usable name.
void ReadSigner(const VxTrustEntryPoints& api, HANDLE stateData, wchar_t* signer, size_t capacity) {
  if (!signer || capacity == 0) return;
  signer[0] = L'\0';
  CRYPT_PROVIDER_DATA* provider = api.ProvDataFromStateData(stateData);
  if (!provider) return;
  CRYPT_PROVIDER_SGNR* first = api.GetProvSignerFromChain(provider, 0, FALSE, 0);
  if (!first || first->csCertChain == 0 || !first->pasCertChain) return;
  PCCERT_CONTEXT certificate = first->pasCertChain[0].pCert;
  if (!certificate || !certificate->pCertInfo) return;
  CERT_NAME_BLOB* subjectName = &certificate->pCertInfo->Subject;
  // A subject whose text form would not fit the subject buffer names no signer.
  const DWORD needed =
      api.CertNameToStrW(X509_ASN_ENCODING, subjectName, CERT_X500_NAME_STR, nullptr, 0);
  if (needed == 0 || needed > kSubjectChars) return;
  // The name itself comes from the decoded subject: each value whole, with its real length.
  DWORD decodedSize = 0;
  // The first call only asks for the decoded size, the second fills the buffer.
  if (!api.DecodeObject(X509_ASN_ENCODING, X509_NAME, subjectName->pbData,
                        subjectName->cbData, 0, nullptr, &decodedSize) ||
      decodedSize == 0) {
    return;
  }
  // Pointer-aligned storage for the CERT_NAME_INFO and the arrays it points into.
  std::vector<ULONG_PTR> decoded((decodedSize + sizeof(ULONG_PTR) - 1) / sizeof(ULONG_PTR));
  // The unit count is rounded up so that the buffer is never short: 10 bytes in 4-byte units take
  // (10 + 3) / 4 = 3 units, 12 bytes.
  if (!api.DecodeObject(X509_ASN_ENCODING, X509_NAME, subjectName->pbData,
                        subjectName->cbData, 0, decoded.data(), &decodedSize)) {
    return;
  }
  SignerFromSubject(reinterpret_cast<const CERT_NAME_INFO*>(decoded.data()), signer, capacity);
}

LONG VerifyEmbedded(const VxTrustEntryPoints& api, bool newerSystem, const wchar_t* path,
                    HANDLE held, wchar_t* signer, size_t capacity) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = kTrustFileInfoSize;
  file.pcwszFilePath = path;
  // The verifier reads the held file through its handle; the path only names it.
  if (held != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(held, start, nullptr, FILE_BEGIN)) {
      // This return bypasses FinishVerification, which otherwise clears the signer, so an old name
      // in the buffer must be wiped here.
      ClearSigner(signer, capacity);
      return kTrustOtherFailure;
    }
    file.hFile = held;
  }

  WINTRUST_DATA data{};
  data.cbStruct = kTrustDataSize;
  data.dwUIChoice = WTD_UI_NONE;
  // This field asks for no additional revocation checking, whereas VerifyCatalog asks for the
  // whole chain.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = newerSystem ? kEmbeddedFlagsNewer : kEmbeddedFlagsOlder;
  data.dwUIContext = 0;

  // A local copy, because the call takes a non-const pointer and the closing call uses it again.
  // The action, data and file structures all stay alive until FinishVerification has closed the
  // state.
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = api.WinVerifyTrust(NoWindow(), &action, &data);
  return FinishVerification(api, &action, &data, result, signer, capacity);
}

// Runs in a fixed order: hash the file, find a catalog holding that hash, then verify the file as
// a member of it. A failure before the WinVerifyTrust call gives kTrustNoSignature, so "not
// listed" and "could not look" read the same.
LONG VerifyCatalog(const VxTrustEntryPoints& api, bool newerSystem, const wchar_t* path,
                   HANDLE held, wchar_t* signer, size_t capacity) {
  ClearSigner(signer, capacity);
  // Every buffer and context below has an owner, so each early return frees what was taken.
  std::vector<BYTE> hash = HashForCatalog(api, path, held);
  if (hash.empty()) return kTrustNoSignature;

  GUID subsystem = DRIVER_ACTION_VERIFY;
  VxCatalogAdmin admin(api);
  if (!admin.Acquire(&subsystem)) return kTrustNoSignature;

  const std::wstring memberTag = CatalogMemberTag(hash.data(), static_cast<DWORD>(hash.size()));
  // Declared after the administrator context, so it is released first, as its release needs that
  // context. The null last argument starts the search afresh, and only the first catalog found is
  // tried.
  VxCatalogContext catalog(api, admin.Get(),
                           api.EnumCatalogFromHash(admin.Get(), hash.data(),
                                                   static_cast<DWORD>(hash.size()), 0, nullptr));
  // Swapping with an empty temporary frees the memory at once; the tag already holds the hash as
  // text.
  std::vector<BYTE>().swap(hash);
  if (!catalog.Get()) return kTrustNoSignature;

  CATALOG_INFO info{};
  info.cbStruct = sizeof(info);
  if (!api.CatalogInfoFromContext(catalog.Get(), &info, 0)) return kTrustNoSignature;
  // Guarantees a terminator before the array is used as a string below.
  info.wszCatalogFile[MAX_PATH - 1] = L'\0';

  WINTRUST_CATALOG_INFO member{};
  member.cbStruct = kTrustCatalogInfoSize;
  member.dwCatalogVersion = 0;
  member.pcwszCatalogFilePath = info.wszCatalogFile;
  member.pcwszMemberTag = memberTag.c_str();
  member.pcwszMemberFilePath = path;
  // Without a held file the member handle stays null and the member path alone leads to the file.
  if (held != INVALID_HANDLE_VALUE) member.hMemberFile = held;

  WINTRUST_DATA data{};
  data.cbStruct = kTrustDataSize;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_CATALOG;
  data.pCatalog = &member;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = newerSystem ? kCatalogFlagsNewer : kCatalogFlagsOlder;

  // The GUID that selected the catalog subsystem also serves as the verification action.
  const LONG result = api.WinVerifyTrust(NoWindow(), &subsystem, &data);
  return FinishVerification(api, &subsystem, &data, result, signer, capacity);
}

}  // namespace Vx
