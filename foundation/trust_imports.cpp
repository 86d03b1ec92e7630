#include "foundation/trust_imports.h"

#include <cstdint>
#include <cstring>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace {

// The image layout offsets used here, fixed by the 32-bit image format.
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kNtOffsetField = 0x3C;
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr size_t kOptionalImageBase = 28;
constexpr size_t kOptionalSizeOfHeaders = 60;
constexpr size_t kOptionalDirectoryCount = 92;
constexpr size_t kOptionalDirectories = 96;
constexpr uint32_t kImportDirectory = 1;
constexpr uint32_t kDelayImportDirectory = 13;
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kImportNameField = 12;
constexpr size_t kDelayDescriptorSize = 32;
constexpr size_t kDelayNameField = 4;
constexpr uint32_t kDelayRvaBased = 1;
constexpr size_t kMaxSections = 96;
constexpr size_t kMaxNameChars = 255;
// Image files larger than this are not read (no library the hub loads comes near it).
constexpr ULONGLONG kMaxImageFileSize = 256ull * 1024 * 1024;

static_assert(sizeof(IMAGE_DOS_HEADER) == kDosHeaderSize, "DOS header size");
static_assert(offsetof(IMAGE_DOS_HEADER, e_lfanew) == kNtOffsetField, "e_lfanew offset");
static_assert(sizeof(IMAGE_FILE_HEADER) == kFileHeaderSize, "file header size");
static_assert(sizeof(IMAGE_SECTION_HEADER) == kSectionHeaderSize, "section header size");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase) == kOptionalImageBase, "image base");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == kOptionalSizeOfHeaders, "headers");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == kOptionalDirectoryCount,
              "directory count");
static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) == kOptionalDirectories,
              "directories");
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == kImportDescriptorSize, "import descriptor");
static_assert(offsetof(IMAGE_IMPORT_DESCRIPTOR, Name) == kImportNameField, "import name");

// Bounds-checked reads of the file's bytes; every access goes through here.
class ImageBytes {
 public:
  ImageBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Has(size_t offset, size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  bool U16(size_t offset, uint16_t* out) const { return Copy(offset, out, sizeof(*out)); }
  bool U32(size_t offset, uint32_t* out) const { return Copy(offset, out, sizeof(*out)); }
  const uint8_t* At(size_t offset) const { return data_ + offset; }
  size_t Size() const { return size_; }

 private:
  bool Copy(size_t offset, void* out, size_t length) const {
    if (!Has(offset, length)) return false;
    std::memcpy(out, data_ + offset, length);
    return true;
  }
  const uint8_t* data_;
  size_t size_;
};

struct Section {
  uint32_t virtualAddress;
  uint32_t rawSize;
  uint32_t rawOffset;
};

class ImageLayout {
 public:
  explicit ImageLayout(const ImageBytes& bytes) : bytes_(bytes) {}

  bool Parse() {
    uint16_t magic = 0;
    uint32_t nt = 0;
    if (!bytes_.U16(0, &magic) || magic != IMAGE_DOS_SIGNATURE) return false;
    if (!bytes_.U32(kNtOffsetField, &nt)) return false;
    uint32_t signature = 0;
    if (!bytes_.U32(nt, &signature) || signature != IMAGE_NT_SIGNATURE) return false;
    const size_t fileHeader = size_t(nt) + 4;
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0;
    if (!bytes_.U16(fileHeader, &machine) || machine != IMAGE_FILE_MACHINE_I386) return false;
    if (!bytes_.U16(fileHeader + 2, &sectionCount) || sectionCount > kMaxSections) return false;
    if (!bytes_.U16(fileHeader + 16, &optionalSize)) return false;
    optional_ = fileHeader + kFileHeaderSize;
    uint16_t optionalMagic = 0;
    if (optionalSize < kOptionalDirectories || !bytes_.Has(optional_, optionalSize) ||
        !bytes_.U16(optional_, &optionalMagic) || optionalMagic != kPe32Magic) {
      return false;
    }
    optionalSize_ = optionalSize;
    if (!bytes_.U32(optional_ + kOptionalImageBase, &imageBase_) ||
        !bytes_.U32(optional_ + kOptionalSizeOfHeaders, &headersSize_) ||
        !bytes_.U32(optional_ + kOptionalDirectoryCount, &directoryCount_)) {
      return false;
    }
    const size_t sections = optional_ + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
      const size_t header = sections + size_t(i) * kSectionHeaderSize;
      Section section{};
      if (!bytes_.U32(header + 12, &section.virtualAddress) ||
          !bytes_.U32(header + 16, &section.rawSize) || !bytes_.U32(header + 20, &section.rawOffset)) {
        return false;
      }
      sections_[i] = section;
    }
    sectionCount_ = sectionCount;
    return true;
  }

  // The directory's address; 0 when the image has none.
  bool Directory(uint32_t index, uint32_t* rva) const {
    *rva = 0;
    if (index >= directoryCount_) return true;
    const size_t entry = optional_ + kOptionalDirectories + size_t(index) * 8;
    if (entry + 8 > optional_ + optionalSize_) return true;  // not declared: none
    return bytes_.U32(entry, rva);
  }

  // The file offset of `length` bytes at `rva`, all of them stored in the file.
  bool Offset(uint32_t rva, size_t length, size_t* offset) const {
    if (rva < headersSize_ && length <= headersSize_ - rva && bytes_.Has(rva, length)) {
      *offset = rva;
      return true;
    }
    for (size_t i = 0; i < sectionCount_; ++i) {
      const Section& s = sections_[i];
      if (rva < s.virtualAddress) continue;
      const uint32_t into = rva - s.virtualAddress;
      if (into >= s.rawSize || length > s.rawSize - into) continue;
      const size_t at = size_t(s.rawOffset) + into;
      if (!bytes_.Has(at, length)) return false;
      *offset = at;
      return true;
    }
    return false;
  }

  uint32_t ImageBase() const { return imageBase_; }

 private:
  const ImageBytes& bytes_;
  size_t optional_ = 0;
  size_t optionalSize_ = 0;
  uint32_t imageBase_ = 0;
  uint32_t headersSize_ = 0;
  uint32_t directoryCount_ = 0;
  Section sections_[kMaxSections] = {};
  size_t sectionCount_ = 0;
};

bool NameCharAllowed(uint8_t c) {
  if (c < 0x20 || c > 0x7E) return false;
  return std::strchr("\\/:*?\"<>|", c) == nullptr;
}

// The terminated name at `rva`, as a plain file name.
bool ReadName(const ImageBytes& bytes, const ImageLayout& layout, uint32_t rva, std::wstring* name) {
  size_t offset = 0;
  name->clear();
  for (size_t i = 0; i <= kMaxNameChars; ++i) {
    if (!layout.Offset(rva + static_cast<uint32_t>(i), 1, &offset) || rva + i < rva) return false;
    const uint8_t c = *bytes.At(offset);
    if (c == 0) break;
    if (i == kMaxNameChars || !NameCharAllowed(c)) return false;
    name->push_back(static_cast<wchar_t>(c));
  }
  return !name->empty() && *name != L"." && *name != L"..";
}

bool AddOnce(const std::wstring& name, std::vector<std::wstring>* names) {
  for (const std::wstring& known : *names) {
    if (::CompareStringOrdinal(known.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  }
  if (names->size() >= kMaxImportedLibraries) return false;
  names->push_back(name);
  return true;
}

// Walks the descriptors of one table from `rva` until the all-zero one.
bool ReadTable(const ImageBytes& bytes, const ImageLayout& layout, uint32_t rva, bool delayed,
               std::vector<std::wstring>* names) {
  if (rva == 0) return true;
  const size_t size = delayed ? kDelayDescriptorSize : kImportDescriptorSize;
  for (size_t i = 0; i <= kMaxImportedLibraries; ++i) {
    size_t at = 0;
    const uint64_t where = uint64_t(rva) + uint64_t(i) * size;
    if (where > 0xFFFFFFFFull || !layout.Offset(static_cast<uint32_t>(where), size, &at)) return false;
    bool zero = true;
    for (size_t b = 0; b < size; ++b) zero = zero && *bytes.At(at + b) == 0;
    if (zero) return true;
    uint32_t nameRva = 0;
    if (delayed) {
      uint32_t attributes = 0;
      bytes.U32(at, &attributes);
      bytes.U32(at + kDelayNameField, &nameRva);
      // Old tables hold addresses rather than offsets from the image base.
      if ((attributes & kDelayRvaBased) == 0) {
        if (nameRva < layout.ImageBase()) return false;
        nameRva -= layout.ImageBase();
      }
    } else {
      bytes.U32(at + kImportNameField, &nameRva);
    }
    std::wstring name;
    if (!ReadName(bytes, layout, nameRva, &name) || !AddOnce(name, names)) return false;
  }
  return false;  // more descriptors than any name list may hold
}

}  // namespace

bool ReadImportedLibraryNames(HANDLE file, std::vector<std::wstring>* names) {
  if (!names || !file || file == INVALID_HANDLE_VALUE) return false;
  names->clear();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size) || size.QuadPart < static_cast<LONGLONG>(kDosHeaderSize) ||
      static_cast<ULONGLONG>(size.QuadPart) > kMaxImageFileSize) {
    return false;
  }
  // A data view: the file's bytes as they are on disk, nothing relocated, nothing run.
  VxUniqueHandle mapping(::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.IsValid()) return false;
  VxUniqueView view(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
  if (!view.IsValid()) return false;
  const ImageBytes bytes(static_cast<const uint8_t*>(view.Get()), static_cast<size_t>(size.QuadPart));
  ImageLayout layout(bytes);
  if (!layout.Parse()) return false;
  uint32_t imports = 0;
  uint32_t delayed = 0;
  if (!layout.Directory(kImportDirectory, &imports) ||
      !layout.Directory(kDelayImportDirectory, &delayed)) {
    return false;
  }
  return ReadTable(bytes, layout, imports, false, names) &&
         ReadTable(bytes, layout, delayed, true, names);
}

}  // namespace Vx
