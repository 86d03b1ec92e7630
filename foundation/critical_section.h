// Owner of a heap-allocated CRITICAL_SECTION and its scoped guard.
//
//   Vx::VxCriticalSection lock;
//   { Vx::VxAutoLock guard(&lock); ... guard.Unlock(); ... }
//
// Re-entrant for its owning thread, as CRITICAL_SECTION is. `Enter` and `Leave` do nothing when the
// section could not be allocated.
#pragma once

#include <windows.h>

#include "foundation/non_copyable.h"

namespace Vx {

class VxCriticalSection : private VxNonCopyable {
 public:
  VxCriticalSection();
  ~VxCriticalSection();

  // False when the section could not be allocated.
  bool IsValid() const noexcept { return section_ != nullptr; }
  void Enter() noexcept;
  void Leave() noexcept;

 private:
  CRITICAL_SECTION* section_;  // owned
};

class VxAutoLock : private VxNonCopyable {
 public:
  explicit VxAutoLock(VxCriticalSection* lock) noexcept : lock_(lock) {
    if (lock_) lock_->Enter();
  }
  ~VxAutoLock() { Unlock(); }

  // Leaves early; the destructor then leaves nothing.
  void Unlock() noexcept {
    if (lock_) lock_->Leave();
    lock_ = nullptr;
  }

 private:
  VxCriticalSection* lock_;  // weak
};

}  // namespace Vx
