// The trust checker's memory of verdicts: one fixed-size record per verified path, guarded by the
// file's size, last-write time and creation time, so an unchanged file is verified once a process.
//
//   LONG code = cache.Lookup(path, signer, 511);      // 0: nothing usable
//   ...verify...
//   cache.Put(code, path, signer, 511);
//
// Lives in the checker's working state and is dropped with it; never written to disk. No lock of
// its own: the checker calls it under its process lock only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

namespace Vx {

struct VxTrustRecord {
  static constexpr size_t kPathChars = 320;    // at most 319 stored, terminated
  static constexpr size_t kSignerChars = 512;  // at most 511 stored, terminated

  wchar_t recordPath[kPathChars];
  wchar_t recordSigner[kSignerChars];
  ULONGLONG fileSize;
  FILETIME lastWriteTime;
  FILETIME creationTime;
  LONG trustCode;
  // The path did not fit and was cut: such a record never answers a lookup, since its cut path
  // may name another file.
  bool pathTruncated;
};

class VxTrustCache {
 public:
  // The cached code for `path` (matched ignoring letter case) when the file's size and both times
  // still equal the recorded ones; 0 otherwise. When a record exists, its signer is copied into
  // `signer` (capacity in characters, terminator included), whether or not the code is usable.
  LONG Lookup(const wchar_t* path, wchar_t* signer, size_t capacity) const;

  // Records `code` and `signer` (at most min(signerLength, 511) characters) for `path`, updating
  // the path's record in place or appending one. Nothing happens without a path.
  void Put(LONG code, const wchar_t* path, const wchar_t* signer, size_t signerLength);

  const std::vector<VxTrustRecord>& Records() const noexcept { return records_; }

 private:
  VxTrustRecord* Find(const wchar_t* path, size_t pathLength);
  const VxTrustRecord* FindUsable(const wchar_t* path) const;

  std::vector<VxTrustRecord> records_;
};

}  // namespace Vx
