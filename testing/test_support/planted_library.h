// A program copied into a fresh folder, with a library planted beside it under the name of a
// library that it or the platform loads by name, and a native-first load order for that library
// given to that program, so that a search beside the program would find the planted copy. The
// planted copy (planted_library.dll from the program folder) sets an event from its start-up code:
// its state tells whether that copy was ever loaded.
//
//   Vx::Testing::PlantedLibrary planted(L"vx-plant-", programSource, L"Child123.exe", L"cryptdll");
//   ASSERT_TRUE(planted.Ready()) << planted.Failure();
//   ... start planted.ProgramPath() and let it end ...
//   EXPECT_EQ(::WaitForSingleObject(planted.RanEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
//
// The load order is Wine's per-program override in the registry (a child does not take
// WINEDLLOVERRIDES from its parent's environment block); the event's name travels in this process's
// environment (VX_PLANTED_EVENT), so children started meanwhile inherit it. Both, and the folder,
// go with the object. One at a time per process, on one thread.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Testing {

class PlantedLibrary {
 public:
  // Copies `programSource` into a new folder under `folderStem` as `programName`, and plants the
  // library as `library` + ".dll" beside it.
  PlantedLibrary(const wchar_t* folderStem, const std::wstring& programSource, const std::wstring& programName,
                 const wchar_t* library);
  ~PlantedLibrary();
  PlantedLibrary(const PlantedLibrary&) = delete;
  PlantedLibrary& operator=(const PlantedLibrary&) = delete;

  bool Ready() const { return failure_.empty(); }
  const std::string& Failure() const { return failure_; }  // the step that failed; empty when ready

  const std::wstring& Folder() const { return directory_.Path(); }  // with a trailing backslash
  std::wstring ProgramPath() const { return directory_.Path() + programName_; }
  // Set once the planted copy's start-up code has run, in any process.
  HANDLE RanEvent() const { return ran_.Get(); }  // weak: owned here

 private:
  Vx::Testing::ScratchDirectory directory_;
  std::wstring programName_;
  std::wstring overrideKey_;  // under HKEY_CURRENT_USER; empty until made
  Vx::VxUniqueHandle ran_;
  std::string failure_;
};

}  // namespace Testing
}  // namespace Vx
