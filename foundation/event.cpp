/*
 * Creates one event per wrapper and routes signals and waits through its handle; without a handle,
 * signalling does nothing and waits fail at once.
 */
#include "foundation/event.h"

namespace Vx {

bool VxEvent::Create(const wchar_t* name, bool manualReset, bool initiallySignalled) {
  if (handle_.IsValid()) return false;
  const bool named = name && name[0];
  handle_.Reset(::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE,
                               named ? name : nullptr));
  // Must directly follow the creation: opening an existing name also succeeds, and only the last
  // error tells the two apart. Reset had no handle to close here, so it leaves that value alone.
  alreadyExisted_ = ::GetLastError() == ERROR_ALREADY_EXISTS;
  name_ = name ? name : L"";
  return handle_.IsValid();
}

void VxEvent::Set() {
  if (handle_.IsValid()) ::SetEvent(handle_.Get());
}

void VxEvent::Reset() {
  if (handle_.IsValid()) ::ResetEvent(handle_.Get());
}

bool VxEvent::Wait(DWORD milliseconds, bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (!handle_.IsValid()) return false;
  const DWORD result = ::WaitForSingleObject(handle_.Get(), milliseconds);
  if (result == WAIT_OBJECT_0) return true;
  if (result == WAIT_TIMEOUT && timedOut) *timedOut = true;
  return false;
}

bool VxEvent::Wait() {
  return handle_.IsValid() && ::WaitForSingleObject(handle_.Get(), INFINITE) == WAIT_OBJECT_0;
}

}  // namespace Vx
