// The names a library links, read from its file as plain data: every name of the import table,
// and no answer at all from a file whose headers or tables point outside it or whose names are not
// plain file names.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "foundation/tests/trust_test_support.h"
#include "foundation/trust_imports.h"
#include "testing/test_support/scratch_directory.h"

namespace {

using Vx::Testing::FixturePath;

std::vector<uint8_t> ReadAll(const std::wstring& path) {
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  if (!file.IsValid() || !::GetFileSizeEx(file.Get(), &size)) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
      read != bytes.size()) {
    return {};
  }
  return bytes;
}

// The fields a row corrupts, found the way the platform's loader finds them.
struct Layout {
  size_t ntOffset = 0;
  size_t importDirectoryEntry = 0;  // file offset of the import directory's address
  size_t firstNameOffset = 0;       // file offset of the first imported name
  DWORD firstNameRva = 0;
  DWORD imageBase = 0;
  size_t slackOffset = 0;           // 64 unused bytes at the end of a section's stored data
  DWORD slackRva = 0;
  size_t slackSectionEnd = 0;       // file offset just past that section's stored data
  DWORD slackSectionEndRva = 0;
};

bool Locate(const std::vector<uint8_t>& bytes, Layout* layout) {
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, bytes.data(), sizeof(dos));
  layout->ntOffset = static_cast<size_t>(dos.e_lfanew);
  IMAGE_NT_HEADERS32 nt;
  std::memcpy(&nt, bytes.data() + layout->ntOffset, sizeof(nt));
  layout->importDirectoryEntry = layout->ntOffset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                                 offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                                 IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY);
  const DWORD importRva = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  const size_t sections = layout->ntOffset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                          nt.FileHeader.SizeOfOptionalHeader;
  layout->imageBase = nt.OptionalHeader.ImageBase;
  for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section;
    std::memcpy(&section, bytes.data() + sections + i * sizeof(section), sizeof(section));
    if (section.SizeOfRawData >= section.Misc.VirtualSize + 64 && layout->slackOffset == 0) {
      const DWORD into = (section.Misc.VirtualSize + 3) & ~3u;
      layout->slackOffset = section.PointerToRawData + into;
      layout->slackRva = section.VirtualAddress + into;
      layout->slackSectionEnd = section.PointerToRawData + section.SizeOfRawData;
      layout->slackSectionEndRva = section.VirtualAddress + section.SizeOfRawData;
    }
  }
  auto toOffset = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section;
      std::memcpy(&section, bytes.data() + sections + i * sizeof(section), sizeof(section));
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
        return section.PointerToRawData + (rva - section.VirtualAddress);
    }
    return 0;
  };
  const size_t descriptor = toOffset(importRva);
  if (descriptor == 0) return false;
  IMAGE_IMPORT_DESCRIPTOR first;
  std::memcpy(&first, bytes.data() + descriptor, sizeof(first));
  layout->firstNameOffset = toOffset(first.Name);
  layout->firstNameRva = first.Name;
  return layout->firstNameOffset != 0 && layout->slackOffset != 0;
}

void PutU32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes->data() + offset, &value, sizeof(value));
}

bool Names(const Vx::Testing::ScratchDirectory& dir, const std::vector<uint8_t>& bytes,
           std::vector<std::wstring>* names) {
  const std::wstring path = dir.Path() + L"image.dll";
  ::DeleteFileW(path.c_str());
  {
    Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    DWORD written = 0;
    if (!file.IsValid() ||
        !::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      ADD_FAILURE() << "image not written";
      return false;
    }
  }
  Vx::VxUniqueFile held(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  return Vx::ReadImportedLibraryNames(held.Get(), names);
}

bool Has(const std::vector<std::wstring>& names, const wchar_t* name) {
  for (const std::wstring& n : names) {
    if (::CompareStringOrdinal(n.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL) return true;
  }
  return false;
}

TEST(TrustImports, ReadsEveryLinkedNameAndRefusesAFileThatPointsOutsideItself) {
  const std::vector<uint8_t> engine = ReadAll(FixturePath(L"companion\\engine.dll"));
  ASSERT_FALSE(engine.empty());
  Layout layout;
  ASSERT_TRUE(Locate(engine, &layout));
  Vx::Testing::ScratchDirectory dir(Vx::Testing::TempDirectory(), L"vx_imports_");

  std::vector<std::wstring> names;
  ASSERT_TRUE(Names(dir, engine, &names));
  EXPECT_TRUE(Has(names, L"trust_companion.dll"));
  EXPECT_TRUE(Has(names, L"KERNEL32.dll"));

  struct Row {
    const char* label;
    std::function<void(std::vector<uint8_t>*)> corrupt;
  };
  const Row rows[] = {
      {"cut after the DOS header", [](std::vector<uint8_t>* b) { b->resize(64); }},
      {"cut inside the import table", [&](std::vector<uint8_t>* b) { b->resize(layout.firstNameOffset - 8); }},
      {"image headers past the end", [](std::vector<uint8_t>* b) { PutU32(b, 0x3C, 0x7FFFFFF0u); }},
      {"import table past the end", [&](std::vector<uint8_t>* b) { PutU32(b, layout.importDirectoryEntry, 0xFFFFFF00u); }},
      {"a 64-bit image", [&](std::vector<uint8_t>* b) { (*b)[layout.ntOffset + 4] = 0x64; (*b)[layout.ntOffset + 5] = 0x86; }},
      // Its first descriptor the terminating one, of which only 8 bytes are the section's: the rest
      // are file bytes that are not that section's.
      {"import table running past its section's stored data", [&](std::vector<uint8_t>* b) {
         if (b->size() < layout.slackSectionEnd + 12) b->resize(layout.slackSectionEnd + 12);
         std::memset(b->data() + layout.slackSectionEnd - 8, 0, 20);
         PutU32(b, layout.importDirectoryEntry, layout.slackSectionEndRva - 8); }},
      {"a name with a folder in it", [&](std::vector<uint8_t>* b) { (*b)[layout.firstNameOffset + 1] = '\\'; }},
      {"a name that never ends", [&](std::vector<uint8_t>* b) {
         std::memset(b->data() + layout.firstNameOffset, 'a', b->size() - layout.firstNameOffset); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<uint8_t> bytes = engine;
    row.corrupt(&bytes);
    EXPECT_FALSE(Names(dir, bytes, &names));
  }
}

// The same names, read from the delay-load table: the import table's first name is moved into a
// delay-load descriptor of its own, in the form of either table layout (offsets from the image
// base, or the older addresses).
TEST(TrustImports, ReadsTheDelayLoadTableInBothOfItsForms) {
  const std::vector<uint8_t> engine = ReadAll(FixturePath(L"companion\\engine.dll"));
  ASSERT_FALSE(engine.empty());
  Layout layout;
  ASSERT_TRUE(Locate(engine, &layout));
  Vx::Testing::ScratchDirectory dir(Vx::Testing::TempDirectory(), L"vx_delay_");
  const char* firstName = reinterpret_cast<const char*>(engine.data() + layout.firstNameOffset);
  const std::wstring expected(firstName, firstName + std::strlen(firstName));
  const size_t delayEntry = layout.importDirectoryEntry +
                            (IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT - IMAGE_DIRECTORY_ENTRY_IMPORT) *
                                sizeof(IMAGE_DATA_DIRECTORY);
  struct Row {
    const char* label;
    uint32_t attributes;
    uint32_t name;
    bool read;
  };
  const Row rows[] = {
      {"offsets from the image base", 1, layout.firstNameRva, true},
      {"addresses", 0, layout.imageBase + layout.firstNameRva, true},
      {"an address below the image base", 0, layout.firstNameRva, false},
      {"an offset past the end", 1, 0x7FFFFF00u, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<uint8_t> bytes = engine;
    std::memset(bytes.data() + layout.slackOffset, 0, 64);
    PutU32(&bytes, layout.slackOffset, row.attributes);
    PutU32(&bytes, layout.slackOffset + 4, row.name);
    PutU32(&bytes, delayEntry, layout.slackRva);
    PutU32(&bytes, delayEntry + 4, 64);
    PutU32(&bytes, layout.importDirectoryEntry, 0);  // the name is in the delay-load table only
    std::vector<std::wstring> names;
    EXPECT_EQ(Names(dir, bytes, &names), row.read);
    if (row.read) {
      EXPECT_EQ(names.size(), 1u);
      EXPECT_TRUE(Has(names, expected.c_str())) << "the first imported name";
    }
  }
}

}  // namespace
