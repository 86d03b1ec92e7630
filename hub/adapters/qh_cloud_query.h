// The engine adapter for the 360 cloud lookup component (HyCQSDK.dll with its companion
// cloudcom2.dll and the optional data file libspyerp.dat, all in the hub's own directory). It fills
// qhVerdict and qhThreatName; the component sees digests and the caller words userData1 and
// userData2, never file names or contents.
//
//   auto adapter = Vx::CreateQhCloudQuery();
//   adapter->SetModuleDirectory(hubDirectory);
//   if (adapter->Init(recordLock)) adapter->Query(items, count);   // on the 360 worker thread
//
// Threads: Init, Uninit and destruction on the context's owning thread; Query on the 360 worker;
// Cancel from any thread between Init and Uninit. Query takes the context lock only while it
// fills the records and while it copies the answers back, never during the component's lookup.
#pragma once

#include <cstdint>

#include <string>

#include "foundation/scoped_handle.h"
#include "foundation/trusted_library.h"
#include "hub/adapters/qh_component.h"
#include "hub/file_security_query.h"
#include "hub/tencent/com_ptr.h"

namespace Vx {

class VxQhCloudQuery final : public IFileSecurityQuery {
 public:
  VxQhCloudQuery() = default;
  // Releases a component object and library that a failed Init left held: object first, then
  // the library that holds its code.
  ~VxQhCloudQuery() override = default;

  bool Init(VxCriticalSection* recordLock) override;
  void Uninit() override;
  bool Query(ScanItem* items, uint32_t count) override;
  void Cancel() override;

 private:
  // False once the module mapped under the companion's name is not the file held for it (the
  // process is then marked subverted); true while it is not loaded yet or was confirmed.
  bool CompanionStillTheCheckedFile();

  // cloudcom2.dll, held and verified from Init's check until the component has loaded it (or
  // until Uninit, when it never does), then compared with the module under its name.
  VxHeldLibrary companion_;
  std::wstring companionPath_;
  bool companionConfirmed_ = false;
  bool companionSubverted_ = false;
  VxUniqueModule library_;           // HyCQSDK.dll; outlives engine_ (declared first)
  VxComPtr<IQhCloudEngine> engine_;  // the component's lookup object
  VxCriticalSection* recordLock_ = nullptr;  // weak: the context's record lock
};

}  // namespace Vx
