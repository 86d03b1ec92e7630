// Owner of a named or unnamed Win32 mutex, with the creation state that tells whether a peer had
// already created it.
//
//   Vx::VxMutex mutex;
//   mutex.Create(name);
//   if (!mutex.IsValid() || !mutex.AlreadyExisted()) fail();
//   { Vx::VxMutexGuard guard(&mutex); ...header access... }
//
// A Windows mutex is re-entrant for its owning thread; each successful Lock needs one Unlock. A mutex
// abandoned by a thread or process that ended while holding it counts as acquired.
#pragma once

#include <windows.h>

#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"

namespace Vx {

class VxMutex : private VxNonCopyable {
 public:
  enum CreationState : LONG { kCreatedNew = 0, kCreationFailed = 1, kOpenedExisting = 2 };

  VxMutex() = default;

  // Closes any held handle, then creates (or opens) the mutex; an empty name makes it unnamed.
  void Create(const wchar_t* name);

  bool IsValid() const { return handle_.IsValid(); }
  bool AlreadyExisted() const { return creationState_ != kCreatedNew; }
  LONG CreationStateValue() const { return creationState_; }
  bool IsHeld() const { return held_; }
  HANDLE Handle() const { return handle_.Get(); }

  // WAIT_OBJECT_0 and WAIT_ABANDONED both count as acquired.
  bool Lock(DWORD milliseconds);
  bool Unlock();
  void Close();

 private:
  LONG creationState_ = kCreationFailed;
  VxUniqueHandle handle_;
  bool held_ = false;
};

// Locks with INFINITE on entry; unlocks on exit only if the lock succeeded.
class VxMutexGuard : private VxNonCopyable {
 public:
  explicit VxMutexGuard(VxMutex* mutex) : mutex_(mutex), locked_(mutex && mutex->Lock(INFINITE)) {}
  ~VxMutexGuard() {
    if (locked_) mutex_->Unlock();
  }
  bool Locked() const { return locked_; }

 private:
  VxMutex* mutex_;  // weak
  bool locked_;
};

}  // namespace Vx
