// The engine adapter interface of the engine hub. One adapter per engine (own cloud, Tencent, 360)
// lives in a slot of the engine context, which calls it from fixed threads:
//   Init, Uninit and destruction on the thread that calls InitQuery / UninitQuery;
//   Query on the slot's worker thread (a single-threaded COM apartment), one batch at a time;
//   Cancel from any thread, at any time between Init and Uninit.
// Init hands the adapter the context's record lock; the adapter takes it (a VxAutoLock on it; a
// null lock locks nothing) around every access to the caller's records and writes only its own
// verdict and threat-name fields.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/critical_section.h"
#include "hub/module_directory.h"
#include "hub/scan_item.h"

namespace Vx {

class IFileSecurityQuery {
 public:
  virtual bool Init(VxCriticalSection* recordLock) = 0;  // slot 0; false: destroyed without Uninit
  virtual void Uninit() = 0;                         // slot 1
  virtual bool Query(ScanItem* items, uint32_t count) = 0;  // slot 2; an exception counts as false
  virtual void Cancel() = 0;                         // slot 3; returns promptly
  virtual ~IFileSecurityQuery() = default;           // slot 4; never calls Uninit

  // Stores the directory the engine files are looked up in, with a trailing backslash when it is
  // not empty.
  void SetModuleDirectory(const std::wstring& directory) { moduleDirectory_ = WithTrailingBackslash(directory); }
  const std::wstring& ModuleDirectory() const { return moduleDirectory_; }

 private:
  std::wstring moduleDirectory_;
};

}  // namespace Vx
