// A fresh, empty folder for one test's files, and the user's temporary folder it is usually made in
// (the program's own folder is in program_folder.h).
//
//   Vx::Testing::ScratchDirectory directory(Vx::Testing::TempDirectory(), L"vx-qh-");
//   ASSERT_TRUE(directory.Ready());
//   ASSERT_TRUE(directory.CopyIn(Vx::Testing::ProgramFolder() + L"Tessark.dll", L"Tessark.dll"));
//   ... use directory.Path() ...                 // the folder and all in it go with `directory`
//
// Process ids repeat under Wine, so a folder of the same name left by an earlier run is cleared
// before it is made again. Each folder belongs to one thread; names are unique within the process.
#pragma once

#include <string>

namespace Vx {
namespace Testing {

// The user's temporary folder, with a trailing backslash.
std::wstring TempDirectory();
// Deletes `directory` (given with its trailing backslash) and everything below it, read-only files
// included, as far as it can.
void RemoveTree(const std::wstring& directory);

class ScratchDirectory {
 public:
  // Makes `parent` + `stem` + "<process id>-<serial>\".
  ScratchDirectory(const std::wstring& parent, const wchar_t* stem);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  bool Ready() const { return ready_; }
  const std::wstring& Path() const { return path_; }  // with a trailing backslash
  // Copies a file into the folder under `fileName`; false when that name is already taken.
  bool CopyIn(const std::wstring& sourcePath, const wchar_t* fileName) const;
  // Copies a file into the folder under `fileName`, over any file of that name, and gives the
  // copy's path; a failed copy leaves the path naming no file, which the test's next step finds.
  std::wstring CopyOver(const std::wstring& sourcePath, const wchar_t* fileName) const;

 private:
  std::wstring path_;
  bool ready_ = false;
};

}  // namespace Testing
}  // namespace Vx
