// Owner of a named or unnamed Win32 event that remembers whether a peer had already created it.
//
//   Vx::VxEvent requestEvent;
//   if (!requestEvent.Create(name, false, false) || !requestEvent.AlreadyExisted()) fail();
//
// Set, Reset and the waits may be called from any thread; Create and Close belong to the owner.
#pragma once

#include <windows.h>

#include <string>

#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"

namespace Vx {

class VxEvent : private VxNonCopyable {
 public:
  VxEvent() = default;

  // False at once when a handle is already held. An empty name makes the event unnamed.
  bool Create(const wchar_t* name, bool manualReset, bool initiallySignalled);

  void Set();
  void Reset();
  HANDLE Handle() const { return handle_.Get(); }
  bool AlreadyExisted() const { return alreadyExisted_; }
  const std::wstring& Name() const { return name_; }

  // True on WAIT_OBJECT_0; false otherwise, with timedOut set on WAIT_TIMEOUT.
  bool Wait(DWORD milliseconds, bool* timedOut);
  // True when the event was signalled (infinite wait).
  bool Wait();

  void Close() { handle_.Close(); }

 private:
  VxUniqueHandle handle_;
  bool alreadyExisted_ = false;
  std::wstring name_;
};

}  // namespace Vx
