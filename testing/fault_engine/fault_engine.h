// How a test tells FaultEngine.dll which fault to commit. The stand-in reads the environment
// variable kFaultEngineVariable (inherited by the scan host from the test that starts it):
//   "crash-init"   InitQuery writes through a null pointer
//   "crash-query"  InitQuery succeeds; Query writes through a null pointer
// anything else (or no variable): InitQuery succeeds and Query answers true at once.
#pragma once

namespace Vx {
namespace Testing {

constexpr wchar_t kFaultEngineVariable[] = L"VX_FAULT_ENGINE";
constexpr wchar_t kFaultCrashInInit[] = L"crash-init";
constexpr wchar_t kFaultCrashInQuery[] = L"crash-query";

}  // namespace Testing
}  // namespace Vx
