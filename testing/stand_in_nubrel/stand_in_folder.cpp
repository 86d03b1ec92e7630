#include "testing/stand_in_nubrel/stand_in_folder.h"

#include <windows.h>

#include <sstream>

#include "foundation/scoped_handle.h"
#include "testing/stand_in_nubrel/stand_in_script.h"
#include "testing/test_support/file_contents.h"
#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Testing {
namespace Nd {

namespace {

bool WriteWholeFile(const std::wstring& path, const std::string& text) {
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, 0, nullptr));
  if (!file.IsValid()) return false;
  DWORD written = 0;
  // A short write counts as failure, so true means the whole text was written.
  return ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

Folder::Folder(Build build) : directory_(TempDirectory(), L"vx-hub-") {
  if (!directory_.Ready()) return;

  const std::wstring bin = ProgramFolder();
  if (!::CopyFileW((bin + L"Tessark.dll").c_str(), TessarkPath().c_str(), FALSE)) return;
  if (build != kNoNubrel) {
    const wchar_t* standIn =
        build == kWithDestroyObject ? L"stand_in_nubrel.dll" : L"stand_in_nubrel_no_destroy.dll";
    if (!::CopyFileW((bin + standIn).c_str(), (Directory() + L"Nubrel.dll").c_str(), FALSE)) return;
  }
  // Reached only when each copy the build asks for succeeded; until then WriteScript refuses.
  ready_ = true;
}

bool Folder::WriteScript(const std::string& text) const { return ready_ && WriteScriptIn(Directory(), text); }

std::vector<std::string> Folder::ReadLog() const { return ReadLogIn(Directory()); }

bool WriteScriptIn(const std::wstring& directory, const std::string& text) {
  return WriteWholeFile(directory + kScriptFileName, text);
}

std::vector<std::string> ReadLogIn(const std::wstring& directory) {
  std::vector<std::string> lines;
  // A journal not yet written gives no lines; "create\ndestroy\n" gives two, with no empty one
  // after the last newline.
  std::istringstream stream(FileContents(directory + kLogFileName));
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

void Folder::ClearLog() const { ::DeleteFileW((Directory() + kLogFileName).c_str()); }

}  // namespace Nd
}  // namespace Testing
}  // namespace Vx
