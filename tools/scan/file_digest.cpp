#include "tools/scan/file_digest.h"

#include <algorithm>
#include <vector>

#include "cloud/text/md5.h"
#include "foundation/scoped_handle.h"

namespace Vx {
namespace Scan {
namespace {

// The cloud client's binding of Cryptdll.dll's MD5 functions, when all three are there.
const VxMd5Api* UsableMd5() {
  const VxMd5Api& api = VxMd5Api::Get();
  return api.IsLoaded() && api.Init() && api.Update() && api.Final() ? &api : nullptr;
}

constexpr DWORD kChunkBytes = 1u << 20;

}  // namespace

bool Md5Available() { return UsableMd5() != nullptr; }

FileDigest DigestFile(const std::wstring& path, const DigestProgress& progress) {
  FileDigest result;
  const VxMd5Api* md5 = UsableMd5();
  if (!md5) {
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
  VxMd5Context context;
  md5->Init()(&context);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer.data(), kChunkBytes, &read, nullptr)) {
      result.error = ::GetLastError();
      return result;
    }
    if (read == 0) break;
    md5->Update()(&context, buffer.data(), read);
    result.size += read;
    if (progress) progress(result.size);
  }
  md5->Final()(&context);
  std::copy(context.digest, context.digest + 16, result.digest);
  result.ok = true;
  return result;
}

bool DigestBytes(const void* data, size_t length, uint8_t out[16]) {
  const VxMd5Api* md5 = UsableMd5();
  if (!md5) return false;
  VxMd5Context context;
  md5->Init()(&context);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const unsigned int part = length > kChunkBytes ? kChunkBytes : static_cast<unsigned int>(length);
    md5->Update()(&context, bytes, part);
    bytes += part;
    length -= part;
  }
  md5->Final()(&context);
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
