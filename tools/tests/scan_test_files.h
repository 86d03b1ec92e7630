// A scratch folder for one test, removed with everything in it when the test ends.
#pragma once

#include <windows.h>

#include <string>

namespace Vx {
namespace Scan {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& Path() const { return path_; }
  std::wstring Sub(const std::wstring& relative) const { return path_ + L"\\" + relative; }
  // Writes `bytes` to `relative`, making the folders on the way.
  std::wstring Write(const std::wstring& relative, const std::string& bytes) const;
  std::wstring Folder(const std::wstring& relative) const;

 private:
  std::wstring path_;
};

}  // namespace Scan
}  // namespace Vx
