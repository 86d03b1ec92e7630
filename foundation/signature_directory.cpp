#include "foundation/signature_directory.h"

#include <cstring>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace {

// Reads a little-endian value at `offset`, false when it does not lie inside the file.
template <typename T>
bool ReadAt(const uint8_t* bytes, size_t size, size_t offset, T* value) {
  if (offset > size || size - offset < sizeof(T)) return false;
  std::memcpy(value, bytes + offset, sizeof(T));
  return true;
}

// The byte layouts of the headers as the file lays them out: the offsets read below.
static_assert(offsetof(IMAGE_DOS_HEADER, e_lfanew) == 0x3C, "");
static_assert(sizeof(IMAGE_FILE_HEADER) == 20, "");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92, "");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96, "");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108, "");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112, "");
static_assert(sizeof(IMAGE_DATA_DIRECTORY) == 8, "");
static_assert(IMAGE_DIRECTORY_ENTRY_SECURITY == 4, "");

}  // namespace

VxSignatureDirectory SignatureDirectoryOf(const uint8_t* bytes, size_t size) {
  if (!bytes) return VxSignatureDirectory::kUnreadable;
  uint16_t dosMagic = 0;
  uint32_t peOffset = 0;
  if (!ReadAt(bytes, size, 0, &dosMagic) || dosMagic != IMAGE_DOS_SIGNATURE ||
      !ReadAt(bytes, size, offsetof(IMAGE_DOS_HEADER, e_lfanew), &peOffset)) {
    return VxSignatureDirectory::kUnreadable;
  }
  uint32_t peMagic = 0;
  if (!ReadAt(bytes, size, peOffset, &peMagic) || peMagic != IMAGE_NT_SIGNATURE) {
    return VxSignatureDirectory::kUnreadable;
  }
  const size_t fileHeader = static_cast<size_t>(peOffset) + sizeof(uint32_t);
  uint16_t optionalSize = 0;
  if (!ReadAt(bytes, size, fileHeader + offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader), &optionalSize)) {
    return VxSignatureDirectory::kUnreadable;
  }
  const size_t optional = fileHeader + sizeof(IMAGE_FILE_HEADER);
  uint16_t optionalMagic = 0;
  if (!ReadAt(bytes, size, optional, &optionalMagic)) return VxSignatureDirectory::kUnreadable;
  size_t countOffset = 0;
  size_t directories = 0;
  if (optionalMagic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    countOffset = offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
    directories = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  } else if (optionalMagic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    countOffset = offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
    directories = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory);
  } else {
    return VxSignatureDirectory::kUnreadable;
  }
  uint32_t count = 0;
  if (!ReadAt(bytes, size, optional + countOffset, &count)) return VxSignatureDirectory::kUnreadable;
  // An optional header too short for the entries it claims is no header to judge by.
  const size_t entry = directories + IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
  if (count <= IMAGE_DIRECTORY_ENTRY_SECURITY) {
    return directories + static_cast<size_t>(count) * sizeof(IMAGE_DATA_DIRECTORY) <= optionalSize
               ? VxSignatureDirectory::kAbsent
               : VxSignatureDirectory::kUnreadable;
  }
  if (entry + sizeof(IMAGE_DATA_DIRECTORY) > optionalSize) return VxSignatureDirectory::kUnreadable;
  IMAGE_DATA_DIRECTORY security = {};
  if (!ReadAt(bytes, size, optional + entry, &security)) return VxSignatureDirectory::kUnreadable;
  // Either half set is a claim of a signature: the file is not one that was never signed.
  return security.VirtualAddress == 0 && security.Size == 0 ? VxSignatureDirectory::kAbsent
                                                             : VxSignatureDirectory::kPresent;
}

VxSignatureDirectory FindSignatureDirectory(HANDLE file) {
  if (!file || file == INVALID_HANDLE_VALUE) return VxSignatureDirectory::kUnreadable;
  LARGE_INTEGER size = {};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart <= 0 || size.QuadPart > 0x7FFFFFFF) {
    return VxSignatureDirectory::kUnreadable;
  }
  VxUniqueHandle mapping(::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.IsValid()) return VxSignatureDirectory::kUnreadable;
  VxUniqueView view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.IsValid()) return VxSignatureDirectory::kUnreadable;
  return SignatureDirectoryOf(static_cast<const uint8_t*>(view.Get()), static_cast<size_t>(size.QuadPart));
}

}  // namespace Vx
