// Streams a file through MD5 in fixed-size chunks, so files of any size are hashed in bounded
// memory, and proves that the bytes hashed are that file's: the opened object must be a disk file,
// the one its folder listed (same index), and its size and times must not move while it is read.
// The MD5 functions come from the system's Cryptdll.dll, bound once on first use.
//
//   Vx::Scan::ReadBuffer buffer;                       // one per reading thread, reused
//   Vx::Scan::FileDigest d = Vx::Scan::DigestFile({entry.openPath, entry.linuxPath, entry.identity},
//                                                 &buffer, nullptr);
//   if (!d.ok) report(d.error);                        // ErrorText(d.error) says why in words
//
// Thread-safe: the binding is foundation/md5.h's, loaded under its own lock and
// kept for the life of the process; a call uses only its own context and the caller's buffer. The
// file is opened for reading with every share mode, so a scan never blocks other programs from
// using it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/scan/file_identity.h"

namespace Vx {
namespace Scan {

struct FileDigest {
  bool ok = false;
  uint8_t digest[16] = {};
  uint64_t size = 0;   // bytes actually hashed
  DWORD error = 0;     // Win32 error or one of the scan's own (win_text.h) when !ok
};

// The read chunk, allocated once and reused for every file its owner reads.
class ReadBuffer {
 public:
  static constexpr DWORD kBytes = 1u << 20;
  ReadBuffer() : bytes_(kBytes) {}
  unsigned char* Data() { return bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};

// Called after each chunk with the bytes read so far in this file.
using DigestProgress = std::function<void(uint64_t bytesDone)>;

// True when Cryptdll.dll's MD5 functions could be bound (DigestFile fails with
// ERROR_PROC_NOT_FOUND otherwise).
bool Md5Available();

// Where one file is and which file it must be: the Win32 form that opens it, or (when that is
// empty, under Wine) its Linux path; and the identity its folder listed.
struct FileLocation {
  std::wstring openPath;
  std::string linuxPath;
  FileIdentity listed;
};

// The whole read of one file: open, check that it is the listed disk file, read and hash it, and
// check that it did not change meanwhile. Costs the platform's floor for a read file: under Wine
// the open, the descriptor's look-up and the close are the only requests to the Wine server (every
// query is answered from the descriptor). With a known `listed` identity the opened file must
// have that index. `progress` may be empty.
FileDigest DigestFile(const FileLocation& file, ReadBuffer* buffer, const DigestProgress& progress);
// The same for a file that `openPath` opens (a form CreateFileW takes).
FileDigest DigestFile(const std::wstring& openPath, const FileIdentity& listed, ReadBuffer* buffer,
                      const DigestProgress& progress);

// MD5 of a memory block; false when the MD5 functions are unavailable.
bool DigestBytes(const void* data, size_t length, uint8_t out[16]);

// 32 lower-case hexadecimal digits.
std::string DigestToHex(const uint8_t digest[16]);

}  // namespace Scan
}  // namespace Vx
