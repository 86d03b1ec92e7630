// Owners of WinINet handles: VxWebHandle holds one handle (request, connection or root) and closes
// it through the WinINet binding; VxWebSession opens and holds the process's root handle.
//
//   Vx::VxWebSession session;              // the client object keeps it on the heap
//   if (!session.IsValid()) ...            // WinINet missing or the open failed
//   Vx::VxWebConnection connection(session.GetHandle());
//
// Not thread-safe: an owner belongs to one thread at a time (the client object guards its session
// with its lock). Closing keeps the thread's last-error value.
#pragma once

#include <windows.h>
#include <wininet.h>

namespace Vx {

class VxWebHandle {
 public:
  VxWebHandle() noexcept = default;
  explicit VxWebHandle(HINTERNET handle) noexcept : handle_(handle) {}
  VxWebHandle(const VxWebHandle&) = delete;
  VxWebHandle& operator=(const VxWebHandle&) = delete;
  virtual ~VxWebHandle();

  // Closes the handle if one is held; a second call does nothing.
  virtual void Close();

  // Closes what is held and takes ownership of `handle`.
  void Reset(HINTERNET handle);

  bool IsValid() const noexcept { return handle_ != nullptr; }
  // The handle, still owned by this object.
  HINTERNET GetHandle() const noexcept { return handle_; }

 private:
  HINTERNET handle_ = nullptr;
};

// The root handle, opened with the system's internet settings (proxy included) and no agent name.
// A failed open leaves a session whose IsValid() is false.
class VxWebSession : public VxWebHandle {
 public:
  VxWebSession();
  ~VxWebSession() override;
};

}  // namespace Vx
