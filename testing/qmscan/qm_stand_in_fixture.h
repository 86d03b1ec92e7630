// Test-side helpers for the stand-in Tencent engine, shared by the hub's tests and the end-to-end
// suite:
//   QmEngineDirectory  a fresh directory laid out as the engine hub expects its Tencent file,
//                      holding one of the built stand-in copies (or nothing, or a folder of that
//                      name), deleted again by its destructor;
//   QmScriptScope      sets the stand-in's script for the lifetime of the scope;
//   QmStandInProbe     a counted reference on a loaded stand-in and its probe exports.
// Used from one test thread.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "testing/qmscan/qm_stand_in_probe.h"
#include "testing/test_support/environment_scope.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Testing {
namespace Qm {

enum class Copy { kSignedQm, kSignedOther, kUnsigned, kMissing, kDirectory };

// The built stand-in of one kind (kSignedQm, kSignedOther or kUnsigned).
std::wstring BuiltCopyPath(Copy copy);

class QmEngineDirectory {
 public:
  explicit QmEngineDirectory(Copy copy);

  bool Ready() const { return ready_; }
  const std::wstring& Path() const { return directory_.Path(); }  // with a trailing backslash
  std::wstring EnginePath() const { return Path() + L"QmScan.dll"; }
  // Copies another built file (the hub, another engine's stand-in) into the directory.
  bool Add(const std::wstring& sourcePath, const wchar_t* fileName) {
    return directory_.CopyIn(sourcePath, fileName);
  }

 private:
  Vx::Testing::ScratchDirectory directory_;  // deleted with everything in it
  bool ready_ = false;
};

class QmScriptScope : public Vx::Testing::EnvironmentScope {
 public:
  explicit QmScriptScope(const std::wstring& script);
};

class QmStandInProbe {
 public:
  explicit QmStandInProbe(const std::wstring& dllPath);
  bool Ready() const { return readLog_ && clearLog_ && liveObjects_; }
  std::wstring Log() const;
  void ClearLog() const;
  long LiveObjects() const;

 private:
  Vx::VxUniqueModule module_;
  QmStandInReadLogFn readLog_ = nullptr;
  QmStandInClearLogFn clearLog_ = nullptr;
  QmStandInLiveObjectsFn liveObjects_ = nullptr;
};

// Whether a DLL of this path is mapped into the process at the moment.
bool IsModuleLoaded(const std::wstring& dllPath);

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx
