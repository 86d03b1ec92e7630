// The process-wide cache of in-process COM server DLLs that the engine hub loads by path, without
// any registry entry. Each DLL is loaded through the trusted loader (foundation/trusted_library.h)
// under the engine vendor's signer name, once per absolute, lower-cased path, and counted; it is
// unloaded when its last holder releases it and its own DllCanUnloadNow agrees, or by a later Sweep
// once it has agreed for 5 seconds.
//
//   HMODULE server = Vx::VxComServerCache::Load(L"C:\\dir\\QmScan.dll");
//   Vx::VxComPtr<IClassFactory> factory;
//   Vx::VxComServerCache::GetClassObject(server, factory.Put());
//   ...
//   Vx::VxComServerCache::Release(server);
//   Vx::VxComServerCache::Sweep();
//
// Thread-safe: one lock guards the list and every call into a cached DLL's DllCanUnloadNow and
// DllGetClassObject. Never called with the engine context lock held.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cstddef>

namespace Vx {

class VxComServerCache {
 public:
  // Paths longer than this (with the terminator) are refused.
  static constexpr size_t kMaxPathChars = 260;
  static constexpr DWORD kUnloadDelayMs = 5000;

  // The DLL's module, counted once more; null when the path is too long, the trusted load refuses
  // the DLL (see LoadTrustedLibrary) or it lacks DllGetClassObject or DllCanUnloadNow.
  static HMODULE Load(const wchar_t* path);
  // Drops one count; at zero the DLL is unloaded at once when its DllCanUnloadNow agrees.
  static void Release(HMODULE module);
  // Takes `module` out of the cache whatever its count, never to be called or unloaded again: for a
  // DLL that is not the file its holder checked, whose detach code must not run either. Holders
  // that still name it find no such module.
  static void Abandon(HMODULE module);
  // True when `path` names the cached DLL `module`.
  static bool IsLoadedAs(const wchar_t* path, HMODULE module);
  // The engine's class factory from the cached DLL; E_FAIL for a module not in the cache.
  static HRESULT GetClassObject(HMODULE module, IClassFactory** out);
  // Unloads idle DLLs whose deadline has passed and gives the others that may unload a deadline.
  static void Sweep();

  // Test seams: the tick source (null restores GetTickCount) and a view of one node.
  using TickSource = DWORD (*)();
  static void SetTickSourceForTesting(TickSource source);
  static bool GetNodeForTesting(HMODULE module, LONG* refCount, DWORD* deadline);
  static size_t NodeCountForTesting();
};

}  // namespace Vx
