#include "tools/scan/file_digest.h"

#include <algorithm>

#include "foundation/hex_text.h"
#include "foundation/md5.h"
#include "foundation/scoped_handle.h"
#include "tools/scan/linux_files.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

// The cloud client's binding of Cryptdll.dll's MD5 functions, when all three are there.
const VxMd5Api* UsableMd5() {
  const VxMd5Api& api = VxMd5Api::Get();
  return api.IsLoaded() && api.Init() && api.Update() && api.Final() ? &api : nullptr;
}

FileDigest Failed(DWORD error) {
  FileDigest result;
  result.error = error ? error : ERROR_GEN_FAILURE;
  return result;
}

bool SameState(const HandleFacts& a, const HandleFacts& b) {
  return a.size == b.size && a.lastWrite == b.lastWrite && a.changed == b.changed;
}

}  // namespace

bool Md5Available() { return UsableMd5() != nullptr; }

FileDigest DigestFile(const std::wstring& openPath, const FileIdentity& listed, ReadBuffer* buffer,
                      const DigestProgress& progress) {
  return DigestFile(FileLocation{openPath, std::string(), listed}, buffer, progress);
}

FileDigest DigestFile(const FileLocation& location, ReadBuffer* buffer, const DigestProgress& progress) {
  const VxMd5Api* md5 = UsableMd5();
  if (!md5) return Failed(ERROR_PROC_NOT_FOUND);
  const FileIdentity& listed = location.listed;
  VxUniqueFile file;
  if (!location.openPath.empty() || location.linuxPath.empty()) {
    file.Reset(::CreateFileW(location.openPath.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.IsValid()) return Failed(OpenFailureReason(location.linuxPath, ::GetLastError()));
  } else {
    DWORD error = 0;
    file = OpenLinuxPath(location.linuxPath, false, &error);
    if (!file.IsValid()) return Failed(error);
  }
  // Nothing is read from a device, pipe or socket: a serial port or a pipe can block for ever,
  // /dev/zero never ends, and none of them is the content of a file.
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return Failed(kErrorNotRegularFile);
  HandleFacts before;
  if (!QueryHandleFacts(file.Get(), &before)) return Failed(::GetLastError());
  if (before.attributes & FILE_ATTRIBUTE_DIRECTORY) return Failed(kErrorNotRegularFile);
  if (listed.Known() && before.identity.index != listed.index) return Failed(kErrorNotListedFile);

  FileDigest result;
  VxMd5Context context;
  md5->Init()(&context);
  // Read to the size known at the open and one chunk beyond it: bytes past that size, or an end
  // before it, mean the file changed under the read. The extra chunk also bounds what is read of
  // anything that reports a size it does not keep to.
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), buffer->Data(), ReadBuffer::kBytes, &read, nullptr)) {
      return Failed(::GetLastError());
    }
    if (read == 0) break;
    if (result.size + read > before.size) return Failed(kErrorChangedWhileRead);
    md5->Update()(&context, buffer->Data(), read);
    result.size += read;
    if (progress) progress(result.size);
  }
  HandleFacts after;
  if (result.size != before.size || !QueryFileState(file.Get(), &after) || !SameState(before, after)) {
    return Failed(kErrorChangedWhileRead);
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
    const unsigned int part = length > ReadBuffer::kBytes ? ReadBuffer::kBytes : static_cast<unsigned int>(length);
    md5->Update()(&context, bytes, part);
    bytes += part;
    length -= part;
  }
  md5->Final()(&context);
  std::copy(context.digest, context.digest + 16, out);
  return true;
}

std::string DigestToHex(const uint8_t digest[16]) { return HexText<char>(digest, 16); }

}  // namespace Scan
}  // namespace Vx
