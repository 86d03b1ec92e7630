/*
 * Builds file trees on disk under one scratch directory. Write makes parent folders through
 * Folder, then the file; both return full paths starting with path_.
 */
#include "tools/tests/scan_test_files.h"

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Scan {

// path_ is cut from directory_, so directory_ must stay declared first.
ScratchFolder::ScratchFolder()
    : directory_(Vx::Testing::TempDirectory(), L"vxscan-"),
      path_(directory_.Path().substr(0, directory_.Path().size() - 1)) {}

std::wstring ScratchFolder::Folder(const std::wstring& relative) const {
  std::wstring path = path_;
  size_t start = 0;
  while (start < relative.size()) {
    size_t cut = relative.find(L'\\', start);
    if (cut == std::wstring::npos) cut = relative.size();
    // Parents come first: `a\b` creates `a`, then `a\b`. An existing level merely fails, so calls
    // can share folders.
    path += L"\\" + relative.substr(start, cut - start);
    ::CreateDirectoryW(path.c_str(), nullptr);
    start = cut + 1;
  }
  return path;
}

std::wstring ScratchFolder::Write(const std::wstring& relative, const std::string& bytes) const {
  const size_t cut = relative.rfind(L'\\');
  if (cut != std::wstring::npos) Folder(relative.substr(0, cut));
  const std::wstring path = Sub(relative);
  VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  // Empty `bytes` still leave a zero-length file, created by the open.
  if (file.IsValid() && !bytes.empty()) {
    ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  return path;
}

}  // namespace Scan
}  // namespace Vx
