// A library file's bytes, as a planted or altered file on disk holds them, through the reader of
// its import and delay-load tables. The file is a heap block of exactly its size, so any read
// outside it is an AddressSanitizer finding. A file accepted gives at most the name limit of plain
// file names (1 to 255 printable ASCII characters, no folder, drive or wildcard, not "." or ".."),
// no two alike without regard to case; whatever the answer, a second reading gives the same.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/trust_imports.h"
#include "fuzz_check.h"
#include "seams/image_file.h"

namespace {

bool PlainFileName(const std::wstring& name) {
  if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    if (c < 0x20 || c > 0x7E || std::wcschr(L"\\/:*?\"<>|", c)) return false;
  }
  return true;
}

std::wstring Upper(std::wstring name) {
  for (wchar_t& c : name) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  Vx::Fuzz::ImageFile file{bytes.data(), bytes.size()};
  std::vector<std::wstring> names{L"left over"};
  const bool read = Vx::ReadImportedLibraryNames(Vx::Fuzz::AsHandle(&file), &names);
  VX_FUZZ_CHECK(size == 0 || std::memcmp(bytes.data(), data, size) == 0, "the reader wrote into the file's bytes");
  std::vector<std::wstring> again;
  VX_FUZZ_CHECK(Vx::ReadImportedLibraryNames(Vx::Fuzz::AsHandle(&file), &again) == read &&
                    (!read || again == names),
                "a second reading of the same bytes answers differently");
  if (!read) return 0;
  VX_FUZZ_CHECK(names.size() <= Vx::kMaxImportedLibraries, "more names than the limit");
  for (size_t i = 0; i < names.size(); ++i) {
    VX_FUZZ_CHECK(PlainFileName(names[i]), "a name that is not a plain file name");
    for (size_t k = 0; k < i; ++k) {
      VX_FUZZ_CHECK(Upper(names[k]) != Upper(names[i]), "a name listed twice");
    }
  }
  return 0;
}
