#include "testing/scripted_engine/engine_script.h"

#include <cstring>

namespace Vx {
namespace Testing {

bool EngineScriptMapping::Create() {
  static volatile LONG sequence = 0;
  name_ = L"VxEngineScript-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(::InterlockedIncrement(&sequence)) + L"-" + std::to_wstring(::GetTickCount());
  mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(EngineScript), name_.c_str()));
  if (!mapping_.IsValid()) return false;
  view_.Reset(::MapViewOfFile(mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view_.IsValid()) return false;
  script_ = static_cast<EngineScript*>(view_.Get());
  std::memset(script_, 0, sizeof(*script_));
  script_->magic = kEngineScriptMagic;
  script_->verdicts[0] = script_->verdicts[1] = script_->verdicts[2] = kVerdictNone;
  script_->blockLimitMs = 60000;
  entered_.Reset(::CreateEventW(nullptr, TRUE, FALSE, (name_ + L"-entered").c_str()));
  release_.Reset(::CreateEventW(nullptr, TRUE, FALSE, (name_ + L"-release").c_str()));
  if (!entered_.IsValid() || !release_.IsValid()) return false;
  // Comes last, so the variable never names a block whose setup failed in this call. A host must
  // be started afterwards to inherit it.
  return ::SetEnvironmentVariableW(kEngineScriptVariable, name_.c_str()) != FALSE;
}

}  // namespace Testing
}  // namespace Vx
