/*
 * Wraps one mutex handle and tracks two things beside it: how the last Create ended, and whether
 * this wrapper took the lock. Close leaves the creation state as it was.
 */
#include "foundation/mutex.h"

namespace Vx {

void VxMutex::Create(const wchar_t* name) {
  Close();
  const bool named = name && name[0];
  handle_.Reset(::CreateMutexW(nullptr, FALSE, named ? name : nullptr));
  if (!handle_.IsValid()) {
    creationState_ = kCreationFailed;
  } else {
    creationState_ = ::GetLastError() == ERROR_ALREADY_EXISTS ? kOpenedExisting : kCreatedNew;
  }
}

bool VxMutex::Lock(DWORD milliseconds) {
  if (!handle_.IsValid()) return false;
  const DWORD result = ::WaitForSingleObject(handle_.Get(), milliseconds);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    held_ = true;
    return true;
  }
  return false;
}

bool VxMutex::Unlock() {
  bool released = false;
  if (handle_.IsValid()) released = ::ReleaseMutex(handle_.Get()) != FALSE;
  // Cleared after one Unlock even when nested locks remain, so it is no count of ownership.
  held_ = false;
  return released;
}

void VxMutex::Close() {
  handle_.Close();
  held_ = false;
}

}  // namespace Vx
