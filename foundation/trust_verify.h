// The two signature checks of one file (embedded Authenticode signature, then the system's
// catalog files) and the reading of the signer's name from a verification's state.
//
//   LONG code = Vx::VerifyEmbedded(api, newerSystem, path, signer, 511);
//   if (code == Vx::kTrustNoSignature) code = Vx::VerifyCatalog(api, newerSystem, path, signer, 511);
//
// `api` must have all eleven entry points bound. No state of their own; the trust checker calls them
// under its process lock.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/trust_api.h"
#include "foundation/trust_code.h"

namespace Vx {

// Files above this size are never hashed for the catalog search.
constexpr ULONGLONG kCatalogMaxFileSize = 33554432ull;

// Sizes the trust data structures are declared with: the layouts without the members that newer
// systems appended, so every system accepts them.
constexpr DWORD kTrustFileInfoSize = 16;
constexpr DWORD kTrustDataSize = 48;
constexpr DWORD kTrustCatalogInfoSize = 36;

constexpr DWORD kEmbeddedFlagsNewer = WTD_SAFER_FLAG | WTD_HASH_ONLY_FLAG | WTD_CACHE_ONLY_URL_RETRIEVAL;
constexpr DWORD kEmbeddedFlagsOlder = WTD_SAFER_FLAG | WTD_REVOCATION_CHECK_NONE;
constexpr DWORD kCatalogFlagsNewer = WTD_HASH_ONLY_FLAG | WTD_CACHE_ONLY_URL_RETRIEVAL;
constexpr DWORD kCatalogFlagsOlder = WTD_REVOCATION_CHECK_NONE;

// The trust code for a WinVerifyTrust result.
LONG TrustCodeForResult(LONG result);

// `signer` (capacity characters, terminator included) may be null. `file` is the file held open
// that is verified, read through that handle and never reopened by `path` (which then only names
// it); INVALID_HANDLE_VALUE verifies the file at `path`.
LONG VerifyEmbedded(const VxTrustEntryPoints& api, bool newerSystem, const wchar_t* path,
                    HANDLE file, wchar_t* signer, size_t capacity);
LONG VerifyCatalog(const VxTrustEntryPoints& api, bool newerSystem, const wchar_t* path,
                   HANDLE file, wchar_t* signer, size_t capacity);

// Reads the first signer's name (CN, else OU) from a verification's state, decoded from the
// certificate's subject; empty on any gap.
void ReadSigner(const VxTrustEntryPoints& api, HANDLE stateData, wchar_t* signer, size_t capacity);

// The catalog member tag of a hash: upper-case hexadecimal, two characters per byte.
std::wstring CatalogMemberTag(const BYTE* hash, DWORD size);

}  // namespace Vx
