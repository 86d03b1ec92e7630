// MD5 digests (RFC 1321) through Cryptdll.dll's MD5Init/MD5Update/MD5Final, bound at run time from
// the system directory, and their rendering as upper-case hexadecimal.
//
//   std::wstring hex;
//   Vx::Md5Hex(hex, bytes.data(), static_cast<uint32_t>(bytes.size()));
//   Vx::ToLowerInPlace(hex);                  // (cloud/text/) where a protocol wants lower case
//
// Any thread may hash at any time: the binding is loaded once under its lock and published only
// when all three functions are resolved.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/critical_section.h"

namespace Vx {

#pragma pack(push, 1)
// The context record as Cryptdll.dll reads and writes it.
struct VxMd5Context {
  uint32_t bitCount[2];
  uint32_t state[4];
  uint8_t input[64];
  uint8_t digest[16];
};
#pragma pack(pop)
static_assert(sizeof(VxMd5Context) == 104, "MD5 context size");
static_assert(offsetof(VxMd5Context, bitCount) == 0, "bitCount offset");
static_assert(offsetof(VxMd5Context, state) == 8, "state offset");
static_assert(offsetof(VxMd5Context, input) == 24, "input offset");
static_assert(offsetof(VxMd5Context, digest) == 88, "digest offset");

// The process-wide binding. The library stays loaded (pinned) for the life of the process; a
// failed load is tried again at the next use.
class VxMd5Api {
 public:
  using InitFunction = void(WINAPI*)(VxMd5Context*);
  using UpdateFunction = void(WINAPI*)(VxMd5Context*, const unsigned char*, unsigned int);
  using FinalFunction = void(WINAPI*)(VxMd5Context*);

  // The binding, loaded if it can be.
  static VxMd5Api& Get();

  bool IsLoaded() const noexcept { return module_.load(std::memory_order_acquire) != nullptr; }
  InitFunction Init() const noexcept { return init_; }
  UpdateFunction Update() const noexcept { return update_; }
  FinalFunction Final() const noexcept { return final_; }

 private:
  VxMd5Api() = default;
  void Load();

  VxCriticalSection lock_;
  // Written before module_ is published, read only after module_ is seen set.
  InitFunction init_ = nullptr;
  UpdateFunction update_ = nullptr;
  FinalFunction final_ = nullptr;
  std::atomic<HMODULE> module_{nullptr};  // pinned, never freed
};

// One digest over several ranges in turn, equal to Md5 of their concatenation, for texts that are
// too large to copy together. One thread; the context lives on the owner's stack.
class VxMd5Stream {
 public:
  VxMd5Stream();
  VxMd5Stream(const VxMd5Stream&) = delete;
  VxMd5Stream& operator=(const VxMd5Stream&) = delete;

  void Update(const void* bytes, size_t length);
  // True when the digest was produced; when the MD5 functions cannot be bound `digest` is untouched.
  bool Finish(uint8_t digest[16]);

 private:
  VxMd5Api& api_;
  VxMd5Context context_;
};

// True when the digest was produced; when the MD5 functions cannot be bound `digest` is untouched.
bool Md5(const void* bytes, uint32_t length, uint8_t digest[16]);

// 32 upper-case hexadecimal characters, in byte order.
std::wstring BytesToHex(const uint8_t bytes[16]);

// `out` becomes the hexadecimal digest, or "" when the digest could not be produced.
void Md5Hex(std::wstring& out, const void* bytes, uint32_t length);
void Md5HexAndDigest(std::wstring& out, const void* bytes, uint32_t length, uint8_t digest[16]);

}  // namespace Vx
