// The system pieces around the parsers: locks, the system-library binding (only Cryptdll.dll's MD5
// functions, answered by an RFC 1321 implementation of our own so the digests are the platform's),
// and a view query that knows no views (the channel target sizes its view itself).
#include <windows.h>

#include <cstring>
#include <mutex>

#include <oleauto.h>

#include "foundation/md5.h"
#include "foundation/system_library.h"

// Recursive because a thread may enter a Win32 critical section it already holds; a plain mutex
// would not allow that.
void InitializeCriticalSection(CRITICAL_SECTION* section) { section->impl = new std::recursive_mutex; }
// No thread may hold the section at this point, and it needs initializing again before any further
// use.
void DeleteCriticalSection(CRITICAL_SECTION* section) { delete static_cast<std::recursive_mutex*>(section->impl); }
void EnterCriticalSection(CRITICAL_SECTION* section) { static_cast<std::recursive_mutex*>(section->impl)->lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { static_cast<std::recursive_mutex*>(section->impl)->unlock(); }

SIZE_T VirtualQuery(const void*, MEMORY_BASIC_INFORMATION*, SIZE_T) { return 0; }

namespace {

// A marker that is compared but never dereferenced; being non-null, it reads as a successful load.
HINSTANCE__* const kCryptdll = reinterpret_cast<HINSTANCE__*>(static_cast<uintptr_t>(0x1000));

// c must stay within 1 to 31, since a shift by 32 is undefined; the table r holds 4 to 23.
uint32_t Rotate(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

void Transform(uint32_t state[4], const uint8_t block[64]) {
  static const uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Assembles little-endian words: bytes 01 02 03 04 give 0x04030201. The top byte is widened to
    // unsigned first, as shifting 0x80 by 24 would overflow int.
    m[i] = block[4 * i] | (block[4 * i + 1] << 8) | (block[4 * i + 2] << 16) | (uint32_t(block[4 * i + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each group of 16 steps has its own mixing function f and visits all 16 message words in its
    // own order g: step 16 takes word 1, step 17 word 6.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // The old d is saved because it becomes the next a. The old a goes into the new b, so a is
    // overwritten last.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotate(a + f + k[i] + m[g], r[i]);
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Init(Vx::VxMd5Context* context) {
  std::memset(context, 0, sizeof *context);
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void Md5Update(Vx::VxMd5Context* context, const unsigned char* bytes, unsigned int length) {
  // Bytes already waiting in `input`, read before the count changes: after 100 bytes bitCount[0]
  // is 800, and 100 & 63 leaves 36.
  size_t used = (context->bitCount[0] >> 3) & 63;
  // Summed in 64 bits so that the carry reaches bitCount[1], and length is widened before the
  // multiplication by 8.
  const uint64_t bits = (uint64_t(context->bitCount[1]) << 32 | context->bitCount[0]) + uint64_t(length) * 8;
  context->bitCount[0] = static_cast<uint32_t>(bits);
  context->bitCount[1] = static_cast<uint32_t>(bits >> 32);
  while (length > 0) {
    // Fills the block at most to its end: with 60 bytes waiting and 10 arriving, 4 complete the
    // block and 6 stay for later.
    const size_t n = length < 64 - used ? length : 64 - used;
    std::memcpy(context->input + used, bytes, n);
    used += n;
    bytes += n;
    length -= static_cast<unsigned int>(n);
    if (used == 64) {
      Transform(context->state, context->input);
      used = 0;
    }
  }
}

void Md5Final(Vx::VxMd5Context* context) {
  // The message length is taken before padding, because the Md5Update calls below also advance
  // bitCount.
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<uint8_t>(context->bitCount[0] >> (8 * i));
    length[4 + i] = static_cast<uint8_t>(context->bitCount[1] >> (8 * i));
  }
  static const unsigned char kPad[64] = {0x80};
  const size_t used = (context->bitCount[0] >> 3) & 63;
  // Pads with at least one byte until 56 are in the block, leaving eight for the length: 3 used
  // takes 53, 55 takes 1, and 56 takes 64, the whole of kPad.
  Md5Update(context, kPad, static_cast<unsigned int>(used < 56 ? 56 - used : 120 - used));
  // These eight bytes complete the block, so the last Transform runs here and the state is final
  // for the digest.
  Md5Update(context, length, 8);
  for (int i = 0; i < 16; ++i) context->digest[i] = static_cast<uint8_t>(context->state[i / 4] >> (8 * (i % 4)));
}

}  // namespace

FARPROC GetProcAddress(HMODULE module, const char* name) {
  // Any module other than the marker from LoadSystemLibrary resolves nothing.
  if (module != kCryptdll || !name) return nullptr;
  if (std::strcmp(name, "MD5Init") == 0) return reinterpret_cast<FARPROC>(&Md5Init);
  if (std::strcmp(name, "MD5Update") == 0) return reinterpret_cast<FARPROC>(&Md5Update);
  if (std::strcmp(name, "MD5Final") == 0) return reinterpret_cast<FARPROC>(&Md5Final);
  return nullptr;
}

namespace Vx {

HMODULE LoadSystemLibrary(const wchar_t* fileName) {
  // The match is exact, including case.
  return fileName && std::wcscmp(fileName, L"Cryptdll.dll") == 0 ? kCryptdll : nullptr;
}

// Pinning needs no extra work, as FreeLibrary in this build unloads nothing.
HMODULE LoadPinnedSystemLibrary(const wchar_t* fileName) { return LoadSystemLibrary(fileName); }

}  // namespace Vx

// A system string: the byte length, the units, a terminator; the string points at the units.
BSTR SysAllocStringLen(const wchar_t* text, UINT length) {
  // For "abc" this is 4 + 4 * 2 = 12 bytes, with 6 stored in the prefix; the terminator is not
  // counted.
  unsigned char* block = new unsigned char[sizeof(uint32_t) + (length + 1) * sizeof(wchar_t)];
  const uint32_t bytes = length * sizeof(wchar_t);
  std::memcpy(block, &bytes, sizeof bytes);
  BSTR units = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
  // With null text the units stay uninitialized for the caller to fill; only the prefix and
  // terminator are set.
  if (text) std::memcpy(units, text, bytes);
  units[length] = L'\0';
  return units;
}

void SysFreeString(BSTR text) {
  // delete[] needs the block's own address, four bytes before the units, so only strings from
  // SysAllocStringLen may come here.
  if (text) delete[] (reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t), sizeof bytes);
  // The prefix decides the length, so zero units inside the string count too.
  return bytes / sizeof(wchar_t);
}
