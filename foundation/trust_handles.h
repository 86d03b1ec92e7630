// Owners of the WinTrust resources that the signature checks open: the state that a verifying
// WinVerifyTrust call leaves behind, a catalog administrator context and a catalog context.
// Each releases through the entry points it was given (bound at run time).
//
//   LONG result = api.WinVerifyTrust(wnd, &action, &data);
//   Vx::VxTrustVerifyState state(api, &action, &data);   // closes the state when it goes
//
// Not copyable, not thread-safe: one owner lives on one thread inside one check.
#pragma once

#include "foundation/non_copyable.h"
#include "foundation/trust_api.h"

namespace Vx {

// Runs WinVerifyTrust once more with WTD_STATEACTION_CLOSE (its result ignored). `action` and
// `data` must outlive the owner.
class VxTrustVerifyState : private VxNonCopyable {
 public:
  VxTrustVerifyState(const VxTrustEntryPoints& api, GUID* action, WINTRUST_DATA* data) noexcept
      : api_(api), action_(action), data_(data) {}
  ~VxTrustVerifyState() {
    data_->dwStateAction = WTD_STATEACTION_CLOSE;
    api_.WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), action_, data_);
  }

 private:
  const VxTrustEntryPoints& api_;  // weak
  GUID* action_;                   // weak
  WINTRUST_DATA* data_;            // weak
};

class VxCatalogAdmin : private VxNonCopyable {
 public:
  explicit VxCatalogAdmin(const VxTrustEntryPoints& api) noexcept : api_(api) {}
  ~VxCatalogAdmin() {
    if (admin_) api_.ReleaseContext(admin_, 0);
  }
  bool Acquire(const GUID* subsystem) noexcept {
    return api_.AcquireContext(&admin_, subsystem, 0) && admin_ != nullptr;
  }
  HCATADMIN Get() const noexcept { return admin_; }

 private:
  const VxTrustEntryPoints& api_;  // weak
  HCATADMIN admin_ = nullptr;
};

class VxCatalogContext : private VxNonCopyable {
 public:
  VxCatalogContext(const VxTrustEntryPoints& api, HCATADMIN admin, HCATINFO info) noexcept
      : api_(api), admin_(admin), info_(info) {}
  ~VxCatalogContext() {
    if (info_) api_.ReleaseCatalogContext(admin_, info_, 0);
  }
  HCATINFO Get() const noexcept { return info_; }

 private:
  const VxTrustEntryPoints& api_;  // weak
  HCATADMIN admin_;                // weak: the administrator context outlives this one
  HCATINFO info_;
};

}  // namespace Vx
