#include "tools/scan/file_digest.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "foundation/scoped_handle.h"
#include "foundation/system_library.h"

namespace Vx {
namespace Scan {
namespace {

// The context that Cryptdll.dll's MD5 functions work on; its layout is fixed by that library.
#pragma pack(push, 1)
struct Md5Context {
  uint32_t count[2];
  uint32_t state[4];
  uint8_t input[64];
  uint8_t digest[16];
};
#pragma pack(pop)
static_assert(sizeof(Md5Context) == 104, "MD5 context is 104 bytes");
static_assert(offsetof(Md5Context, state) == 8, "");
static_assert(offsetof(Md5Context, input) == 24, "");
static_assert(offsetof(Md5Context, digest) == 88, "digest follows the 64-byte input block");

typedef void(WINAPI* Md5InitFn)(Md5Context*);
typedef void(WINAPI* Md5UpdateFn)(Md5Context*, const unsigned char*, unsigned int);
typedef void(WINAPI* Md5FinalFn)(Md5Context*);

struct Md5Functions {
  VxUniqueModule module;  // held for the life of the process
  Md5InitFn init = nullptr;
  Md5UpdateFn update = nullptr;
  Md5FinalFn final = nullptr;

  Md5Functions() : module(LoadSystemLibrary(L"Cryptdll.dll")) {
    if (!module.IsValid()) return;
    init = Resolve<Md5InitFn>("MD5Init");
    update = Resolve<Md5UpdateFn>("MD5Update");
    final = Resolve<Md5FinalFn>("MD5Final");
  }
  template <typename Fn>
  Fn Resolve(const char* name) const {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module.Get(), name)));
  }
  bool Usable() const { return init && update && final; }
};

const Md5Functions& Functions() {
  static const Md5Functions functions;
  return functions;
}

constexpr DWORD kChunkBytes = 1u << 20;

}  // namespace

bool Md5Available() { return Functions().Usable(); }

FileDigest DigestFile(const std::wstring& path, const DigestProgress& progress) {
  FileDigest result;
  const Md5Functions& md5 = Functions();
  if (!md5.Usable()) {
    result.error = ERROR_PROC_NOT_FOUND;
    return result;
  }
  VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.IsValid()) {
    result.error = ::GetLastError();
    return result;
  }
  std::vector<unsigned char> buffer(kChunkBytes);
  Md5Context context;
  md5.init(&context);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer.data(), kChunkBytes, &read, nullptr)) {
      result.error = ::GetLastError();
      return result;
    }
    if (read == 0) break;
    md5.update(&context, buffer.data(), read);
    result.size += read;
    if (progress) progress(result.size);
  }
  md5.final(&context);
  std::copy(context.digest, context.digest + 16, result.digest);
  result.ok = true;
  return result;
}

bool DigestBytes(const void* data, size_t length, uint8_t out[16]) {
  const Md5Functions& md5 = Functions();
  if (!md5.Usable()) return false;
  Md5Context context;
  md5.init(&context);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const unsigned int part = length > kChunkBytes ? kChunkBytes : static_cast<unsigned int>(length);
    md5.update(&context, bytes, part);
    bytes += part;
    length -= part;
  }
  md5.final(&context);
  std::copy(context.digest, context.digest + 16, out);
  return true;
}

std::string DigestToHex(const uint8_t digest[16]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return text;
}

}  // namespace Scan
}  // namespace Vx
