// A stand-in engine hub with the four exports the scan host binds (cdecl, undecorated names) that
// commits the fault fault_engine.h names. The fault is a real access violation, so the host meets
// exactly what a broken engine library would do to it.
#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "hub/scan_item.h"
#include "testing/fault_engine/fault_engine.h"

namespace {

int g_context;  // the handle InitQuery gives out points here

bool FaultIs(const wchar_t* fault) {
  wchar_t mode[64];
  const DWORD n = ::GetEnvironmentVariableW(Vx::Testing::kFaultEngineVariable, mode, 64);
  return n > 0 && n < 64 && std::wcscmp(mode, fault) == 0;
}

void Crash() {
  // The address comes from a volatile, so the compiler can neither drop the store nor turn it
  // into a trap of its own: it is a plain access violation.
  volatile uintptr_t address = 0;
  *reinterpret_cast<volatile uint32_t*>(address) = 0xDEAD;
}

}  // namespace

extern "C" {

__declspec(dllexport) bool InitQuery(void** outHandle, uint32_t) {
  if (FaultIs(Vx::Testing::kFaultCrashInInit)) Crash();
  if (!outHandle) return false;
  *outHandle = &g_context;
  return true;
}

__declspec(dllexport) void UninitQuery(void*) {}

__declspec(dllexport) bool Query(void* handle, Vx::ScanItem* items, uint32_t count) {
  if (!handle || !items || count == 0) return false;
  if (FaultIs(Vx::Testing::kFaultCrashInQuery)) Crash();
  return true;
}

__declspec(dllexport) void CancelQuery(void*) {}

}  // extern "C"
