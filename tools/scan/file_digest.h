// Streams a file through MD5 in fixed-size chunks, so files of any size are hashed in bounded
// memory. The MD5 functions come from the system's Cryptdll.dll, bound once on first use.
//
//   Vx::Scan::FileDigest d = Vx::Scan::DigestFile(L"C:\\data\\a.bin", nullptr);
//   if (!d.ok) report(d.error);
//
// Thread-safe: the binding is the cloud client's (cloud/text/md5.h), loaded under its own lock and
// kept for the life of the process; every call has its own context and buffer. The file is opened for reading with every share mode, so a
// scan never blocks other programs from using it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Vx {
namespace Scan {

struct FileDigest {
  bool ok = false;
  uint8_t digest[16] = {};
  uint64_t size = 0;   // bytes actually hashed
  DWORD error = 0;     // Win32 error when !ok
};

// Called after each chunk with the bytes read so far in this file.
using DigestProgress = std::function<void(uint64_t bytesDone)>;

// True when Cryptdll.dll's MD5 functions could be bound (DigestFile fails with
// ERROR_PROC_NOT_FOUND otherwise).
bool Md5Available();

// MD5 of `path` (a path as CreateFileW takes it). `progress` may be empty.
FileDigest DigestFile(const std::wstring& path, const DigestProgress& progress);

// MD5 of a memory block; false when the MD5 functions are unavailable.
bool DigestBytes(const void* data, size_t length, uint8_t out[16]);

// 32 lower-case hexadecimal digits.
std::string DigestToHex(const uint8_t digest[16]);

}  // namespace Scan
}  // namespace Vx
