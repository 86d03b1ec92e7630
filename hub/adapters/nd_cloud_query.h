// The own-cloud engine adapter: binds Nubrel.dll from the hub's directory (after the trust check),
// passes each batch's digests to its lookup object and maps the answers onto ndVerdict and
// ndThreatName.
//
//   auto adapter = Vx::CreateNdCloudQuery();
//   adapter->SetModuleDirectory(L"C:\\app\\");
//   if (adapter->Init(recordLock)) { adapter->Query(items, count); adapter->Uninit(); }
//
// Threads as for every adapter (file_security_query.h): Init and Uninit on the context's caller,
// Query on the own-cloud worker, Cancel from any thread while bound. The context lock is held only
// while copying into and out of the caller's records, never during the lookup itself.
#pragma once

#include <cstdint>

#include "cloud/nd_cloud_contract.h"
#include "foundation/scoped_handle.h"
#include "hub/adapters/nd_cloud_object.h"
#include "hub/file_security_query.h"

namespace Vx {

class VxNdCloudQuery final : public IFileSecurityQuery {
 public:
  VxNdCloudQuery() = default;
  ~VxNdCloudQuery() override = default;  // releases only what a failed Init left behind

  bool Init(VxCriticalSection* recordLock) override;
  void Uninit() override;
  bool Query(ScanItem* items, uint32_t count) override;
  void Cancel() override;

 private:
  VxUniqueModule library_;           // Nubrel.dll, or null
  VxCriticalSection* recordLock_ = nullptr;  // weak: the context's record lock
  VxNdCloudObject object_;           // destroyed before library_ goes
};

}  // namespace Vx
