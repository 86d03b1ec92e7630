/*
 * Remembers the outcome of a verification per path and hands it back while the file on disk still
 * looks the same. Put stores the code and signer with the size and times it reads at that moment;
 * Lookup reads those again and compares. Both scan the records in order, but Put may reuse a
 * record with a cut path, while Lookup skips it.
 */
#include "foundation/trust_cache.h"

#include <cwchar>

namespace Vx {
namespace {

constexpr size_t kMaxStoredPath = VxTrustRecord::kPathChars - 1;
constexpr size_t kMaxStoredSigner = VxTrustRecord::kSignerChars - 1;

// Ordinal comparison does not depend on the user's locale, and explicit lengths let a long path be
// compared by its leading part alone.
bool SameTextIgnoringCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  return ::CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) ==
         CSTR_EQUAL;
}

bool ReadAttributes(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return ::GetFileAttributesExW(path, GetFileExInfoStandard, data) != FALSE;
}

ULONGLONG SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

}  // namespace

const VxTrustRecord* VxTrustCache::FindUsable(const wchar_t* path) const {
  const size_t length = std::wcslen(path);
  for (const VxTrustRecord& record : records_) {
    if (record.pathTruncated) continue;
    if (SameTextIgnoringCase(record.recordPath, std::wcslen(record.recordPath), path, length)) {
      return &record;
    }
  }
  return nullptr;
}

// A 400-character path is compared by its first 319 characters, and only with truncated records,
// so a 319-character path with that same text keeps a record of its own.
VxTrustRecord* VxTrustCache::Find(const wchar_t* path, size_t pathLength) {
  const bool truncated = pathLength > kMaxStoredPath;
  const size_t stored = truncated ? kMaxStoredPath : pathLength;
  for (VxTrustRecord& record : records_) {
    // A long path shares its (never answering) record with other long paths of the same prefix,
    // so repeated checks of it do not grow the cache.
    if (record.pathTruncated != truncated) continue;
    if (SameTextIgnoringCase(record.recordPath, std::wcslen(record.recordPath), path, stored)) {
      return &record;
    }
  }
  return nullptr;
}

LONG VxTrustCache::Lookup(const wchar_t* path, wchar_t* signer, size_t capacity) const {
  if (!path) return 0;
  const VxTrustRecord* record = FindUsable(path);
  if (!record) return 0;
  if (signer && capacity) {
    // One place is kept for the terminator: capacity 511 copies at most 510 characters, 512 or
    // more at most 511.
    const size_t limit = capacity < VxTrustRecord::kSignerChars ? capacity - 1 : kMaxStoredSigner;
    const size_t length = wcsnlen(record->recordSigner, limit);
    std::wmemcpy(signer, record->recordSigner, length);
    signer[length] = L'\0';
  }
  WIN32_FILE_ATTRIBUTE_DATA now;
  // The signer has been written by now, so a 0 returned from here on can come with a filled signer
  // buffer.
  if (!ReadAttributes(path, &now)) return 0;
  if (SizeOf(now) != record->fileSize || !SameTime(now.ftLastWriteTime, record->lastWriteTime) ||
      !SameTime(now.ftCreationTime, record->creationTime)) {
    return 0;
  }
  return record->trustCode;
}

void VxTrustCache::Put(LONG code, const wchar_t* path, const wchar_t* signer, size_t signerLength) {
  if (!path) return;
  const size_t pathLength = std::wcslen(path);
  VxTrustRecord* record = Find(path, pathLength);
  if (!record) {
    records_.push_back(VxTrustRecord{});
    record = &records_.back();
  }
  // Wiping the whole buffer removes a longer earlier name and leaves a terminator, since at most
  // 511 of the 512 characters are written next.
  std::wmemset(record->recordSigner, 0, VxTrustRecord::kSignerChars);
  if (signer && signerLength) {
    const size_t limit = signerLength < kMaxStoredSigner ? signerLength : kMaxStoredSigner;
    std::wmemcpy(record->recordSigner, signer, wcsnlen(signer, limit));
  }
  const size_t stored = pathLength > kMaxStoredPath ? kMaxStoredPath : pathLength;
  std::wmemset(record->recordPath, 0, VxTrustRecord::kPathChars);
  std::wmemcpy(record->recordPath, path, stored);
  record->pathTruncated = pathLength > kMaxStoredPath;
  WIN32_FILE_ATTRIBUTE_DATA now;
  if (ReadAttributes(path, &now)) {
    record->fileSize = SizeOf(now);
    record->lastWriteTime = now.ftLastWriteTime;
    record->creationTime = now.ftCreationTime;
  }
  record->trustCode = code;
}

}  // namespace Vx
