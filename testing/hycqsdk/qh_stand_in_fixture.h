// Test-side helpers for the stand-in 360 component, shared by the hub's adapter tests and the
// end-to-end suites:
//   QhComponentDirectory  a fresh directory laid out as the engine hub expects its 360 files,
//                         assembled from the built stand-ins (signed or not, present or not) and
//                         deleted again by its destructor;
//   QhScriptScope         sets the stand-in's script for the lifetime of the scope;
//   QhStandInProbe        a counted reference on the loaded stand-in and its probe exports.
//   QhStringFreeSpy       records every block the process's OLE allocator frees, so a test can
//                         tell whether each string the stand-in handed out was freed exactly once.
// Used from one test thread; QhStringFreeSpy alone is thread-safe.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <map>
#include <string>

#include "foundation/scoped_handle.h"
#include "testing/hycqsdk/qh_stand_in_probe.h"
#include "testing/test_support/environment_scope.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Testing {
namespace Qh {

enum class Copy { kSignedQh, kSignedOther, kUnsigned, kMissing };
enum class DataFile { kNone, kFile, kDirectory };

struct DirectoryLayout {
  Copy sdk = Copy::kSignedQh;
  Copy companion = Copy::kSignedQh;
  DataFile dataFile = DataFile::kNone;
};

// The built stand-in `fileName` (HyCQSDK.dll or cloudcom2.dll) of one kind; empty for kMissing.
std::wstring BuiltCopyPath(Copy copy, const wchar_t* fileName);

class QhComponentDirectory {
 public:
  explicit QhComponentDirectory(const DirectoryLayout& layout);

  bool Ready() const { return ready_; }
  const std::wstring& Path() const { return directory_.Path(); }  // with a trailing backslash
  // Copies another built file (such as the hub or another engine's stand-in) into the directory.
  bool Add(const std::wstring& sourcePath, const wchar_t* fileName) {
    return directory_.CopyIn(sourcePath, fileName);
  }

 private:
  Vx::Testing::ScratchDirectory directory_;  // deleted with everything in it
  bool ready_ = false;
};

class QhScriptScope : public Vx::Testing::EnvironmentScope {
 public:
  explicit QhScriptScope(const std::wstring& script);
};

class QhStandInProbe {
 public:
  // Takes a reference on the HyCQSDK.dll loaded in this process, if any.
  QhStandInProbe();
  bool Loaded() const { return module_.IsValid(); }
  uint32_t Count(const wchar_t* counter) const;
  QhStandInOptionFn Option = nullptr;
  QhStandInInputRecordFn InputRecord = nullptr;
  QhStandInStringFn String = nullptr;
  QhStandInResetFn Reset = nullptr;

 private:
  Vx::VxUniqueModule module_;
  QhStandInCountFn count_ = nullptr;
};

// True when a module named HyCQSDK.dll is loaded in this process.
bool StandInLoaded();

class QhStringFreeSpy {
 public:
  // Registers the spy with the process's OLE allocator (once per process) and turns the system
  // string cache off, so freed strings reach the allocator. False when either is not possible.
  static bool Install();
  static void Clear();
  // How often the allocation behind `text` was freed since the last Clear.
  static int FreesOf(BSTR text);
};

}  // namespace Qh
}  // namespace Testing
}  // namespace Vx
