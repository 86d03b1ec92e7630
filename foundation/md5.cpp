#include "foundation/md5.h"

#include <cstring>

#include "foundation/get_function.h"
#include "foundation/hex_text.h"
#include "foundation/system_library.h"

namespace Vx {

VxMd5Api& VxMd5Api::Get() {
  static VxMd5Api instance;
  if (!instance.IsLoaded()) instance.Load();
  return instance;
}

void VxMd5Api::Load() {
  VxAutoLock guard(&lock_);
  if (module_.load(std::memory_order_relaxed) != nullptr) return;
  // The resolved addresses are used for the rest of the process: the library is pinned.
  HMODULE library = LoadPinnedSystemLibrary(L"Cryptdll.dll");
  if (!library) return;
  init_ = VxGetFunction<InitFunction>(library, "MD5Init");
  update_ = VxGetFunction<UpdateFunction>(library, "MD5Update");
  final_ = VxGetFunction<FinalFunction>(library, "MD5Final");
  module_.store(library, std::memory_order_release);
}

bool Md5(const void* bytes, uint32_t length, uint8_t digest[16]) {
  VxMd5Api& api = VxMd5Api::Get();
  if (!api.IsLoaded()) return false;
  VxMd5Context context;
  std::memset(&context, 0, sizeof context);
  if (api.Init()) api.Init()(&context);
  if (api.Update()) api.Update()(&context, static_cast<const unsigned char*>(bytes), length);
  if (!api.Final()) return false;
  api.Final()(&context);
  std::memcpy(digest, context.digest, sizeof context.digest);
  return true;
}

VxMd5Stream::VxMd5Stream() : api_(VxMd5Api::Get()) {
  std::memset(&context_, 0, sizeof context_);
  if (api_.IsLoaded() && api_.Init()) api_.Init()(&context_);
}

void VxMd5Stream::Update(const void* bytes, size_t length) {
  if (!api_.IsLoaded() || !api_.Update()) return;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  // The platform counts in 32 bits; a larger range goes in pieces.
  while (length > 0) {
    const unsigned int piece = length > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(length);
    api_.Update()(&context_, p, piece);
    p += piece;
    length -= piece;
  }
}

bool VxMd5Stream::Finish(uint8_t digest[16]) {
  if (!api_.IsLoaded() || !api_.Final()) return false;
  api_.Final()(&context_);
  std::memcpy(digest, context_.digest, sizeof context_.digest);
  return true;
}

std::wstring BytesToHex(const uint8_t bytes[16]) { return HexText<wchar_t>(bytes, 16, HexCase::kUpper); }

void Md5Hex(std::wstring& out, const void* bytes, uint32_t length) {
  uint8_t digest[16];
  if (Md5(bytes, length, digest)) {
    out = BytesToHex(digest);
  } else {
    out.clear();
  }
}

void Md5HexAndDigest(std::wstring& out, const void* bytes, uint32_t length, uint8_t digest[16]) {
  if (Md5(bytes, length, digest)) {
    out = BytesToHex(digest);
  } else {
    out.clear();
  }
}

}  // namespace Vx
