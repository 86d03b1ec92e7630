/*
 * Ties a folder on disk to an object's lifetime: the constructor clears and creates it, the copy
 * methods fill it, and the destructor deletes it through the same RemoveTree. Paths are joined by
 * plain concatenation, so each folder string must end in a backslash.
 */
#include "testing/test_support/scratch_directory.h"

#include <windows.h>

#include "testing/test_support/find_handle.h"

namespace Vx {
namespace Testing {


std::wstring TempDirectory() {
  wchar_t temp[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, temp);
  return temp;
}

void RemoveTree(const std::wstring& directory) {
  WIN32_FIND_DATAW found;
  // Without that backslash the pattern would match siblings too: "C:\t\a" would search for
  // "C:\t\a*".
  Vx::Testing::VxUniqueFind search(::FindFirstFileW((directory + L"*").c_str(), &found));
  if (search.IsValid()) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\");
      } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search.Get(), &found));
  }
  ::RemoveDirectoryW(directory.c_str());
}

ScratchDirectory::ScratchDirectory(const std::wstring& parent, const wchar_t* stem) {
  static volatile LONG serial = 0;
  // The serial starts at 1, so process 812 with stem "vx-qh-" first gets "vx-qh-812-1\".
  path_ = parent + stem + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(::InterlockedIncrement(&serial)) + L"\\";
  RemoveTree(path_);
  // Creation fails if the folder still exists, so leftovers that could not be deleted make Ready()
  // false.
  ready_ = ::CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
}

ScratchDirectory::~ScratchDirectory() { RemoveTree(path_); }

bool ScratchDirectory::CopyIn(const std::wstring& sourcePath, const wchar_t* fileName) const {
  return ready_ && ::CopyFileW(sourcePath.c_str(), (path_ + fileName).c_str(), TRUE) != FALSE;
}

std::wstring ScratchDirectory::CopyOver(const std::wstring& sourcePath, const wchar_t* fileName) const {
  const std::wstring target = path_ + fileName;
  ::CopyFileW(sourcePath.c_str(), target.c_str(), FALSE);
  return target;
}

}  // namespace Testing
}  // namespace Vx
