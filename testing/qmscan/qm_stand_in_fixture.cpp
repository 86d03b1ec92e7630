#include "testing/qmscan/qm_stand_in_fixture.h"

#include <vector>

#include "foundation/get_function.h"
#include "testing/qmscan/qm_stand_in_script.h"

namespace Vx {
namespace Testing {
namespace Qm {

std::wstring BuiltCopyPath(Copy copy) {
  const std::wstring base = ProgramFolder() + L"qm_stand_in\\";
  switch (copy) {
    case Copy::kSignedQm:
      return base + L"signed_qm\\QmScan.dll";
    case Copy::kSignedOther:
      return base + L"signed_other\\QmScan.dll";
    default:
      return base + L"QmScan.dll";
  }
}

// ready_ stays false when the scratch directory or the step for this kind of copy fails; kMissing
// needs no step beyond the empty directory.
QmEngineDirectory::QmEngineDirectory(Copy copy) : directory_(ProgramFolder(), L"qm_fixture_") {
  if (!directory_.Ready()) return;
  switch (copy) {
    case Copy::kMissing:
      ready_ = true;
      break;
    case Copy::kDirectory:
      ready_ = ::CreateDirectoryW(EnginePath().c_str(), nullptr) != FALSE;
      break;
    default:
      ready_ = directory_.CopyIn(BuiltCopyPath(copy), L"QmScan.dll");
      break;
  }
}

QmScriptScope::QmScriptScope(const std::wstring& script) : EnvironmentScope(kScriptVariable, script) {}

QmStandInProbe::QmStandInProbe(const std::wstring& dllPath) : module_(::LoadLibraryW(dllPath.c_str())) {
  if (!module_.IsValid()) return;
  readLog_ = Vx::VxGetFunction<QmStandInReadLogFn>(module_.Get(), "QmStandInReadLog");
  clearLog_ = Vx::VxGetFunction<QmStandInClearLogFn>(module_.Get(), "QmStandInClearLog");
  liveObjects_ = Vx::VxGetFunction<QmStandInLiveObjectsFn>(module_.Get(), "QmStandInLiveObjects");
}

// Asks for the length first, then copies; lines logged between the two calls are cut off, because
// the export writes at most length + 1 characters.
std::wstring QmStandInProbe::Log() const {
  if (!readLog_) return L"";
  const uint32_t length = readLog_(nullptr, 0);
  std::vector<wchar_t> buffer(length + 1);
  readLog_(buffer.data(), length + 1);
  return std::wstring(buffer.data());
}

void QmStandInProbe::ClearLog() const {
  if (clearLog_) clearLog_();
}

// -1 cannot be mistaken for "no live objects", which is 0.
long QmStandInProbe::LiveObjects() const { return liveObjects_ ? liveObjects_() : -1; }

bool IsModuleLoaded(const std::wstring& dllPath) { return ::GetModuleHandleW(dllPath.c_str()) != nullptr; }

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx
