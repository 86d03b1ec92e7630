// A scratch folder for one test, removed with everything in it when the test ends, with the
// writers the scan tests build their trees with. Its path has no trailing backslash, as the scan
// command is given folders.
#pragma once

#include <windows.h>

#include <string>

#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Scan {

class ScratchFolder {
 public:
  ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& Path() const { return path_; }
  std::wstring Sub(const std::wstring& relative) const { return path_ + L"\\" + relative; }
  // Writes `bytes` to `relative`, making the folders on the way.
  std::wstring Write(const std::wstring& relative, const std::string& bytes) const;
  std::wstring Folder(const std::wstring& relative) const;

 private:
  Vx::Testing::ScratchDirectory directory_;
  std::wstring path_;  // directory_'s, without the trailing backslash
};

}  // namespace Scan
}  // namespace Vx
