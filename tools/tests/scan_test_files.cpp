#include "tools/tests/scan_test_files.h"

#include <vector>

#include "foundation/scoped_handle.h"
#include "testing/test_support/find_handle.h"

namespace Vx {
namespace Scan {
namespace {

void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  Vx::Testing::VxUniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (find.IsValid()) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(find.Get(), &data));
  }
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  static LONG sequence = 0;
  path_ = std::wstring(temp) + L"vxscan-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(::InterlockedIncrement(&sequence));
  ::CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

std::wstring ScratchFolder::Folder(const std::wstring& relative) const {
  std::wstring path = path_;
  size_t start = 0;
  while (start < relative.size()) {
    size_t cut = relative.find(L'\\', start);
    if (cut == std::wstring::npos) cut = relative.size();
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
  if (file.IsValid() && !bytes.empty()) {
    ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  return path;
}

}  // namespace Scan
}  // namespace Vx
