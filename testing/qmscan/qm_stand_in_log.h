// The stand-in engine's record of what the engine hub asked of it, one line per call, kept for the
// life of the DLL and read by in-process tests through the probe exports (qm_stand_in_probe.h).
// Thread-safe.
#pragma once

#include <string>

namespace Vx {
namespace Testing {
namespace Qm {

void AppendLog(const std::wstring& line);
std::wstring ReadLog();
void ClearLog();

// Live COM objects of the DLL and IClassFactory::LockServer holds; DllCanUnloadNow reads both.
void ObjectCreated();
void ObjectDestroyed();
long LiveObjects();
void LockServer(bool lock);
long ServerLocks();

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx
