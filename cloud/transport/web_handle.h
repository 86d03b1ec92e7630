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

#include "cloud/transport/exchange_limits.h"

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

// The root handle, opened with the system's internet settings (proxy included) and no agent name,
// in asynchronous mode with the request status callback installed and the limits' connect, send
// and receive time-outs set. A failed open, or a root whose callback cannot be installed, leaves a
// session whose IsValid() is false.
class VxWebSession : public VxWebHandle {
 public:
  explicit VxWebSession(const VxExchangeLimits& limits = VxExchangeLimits::Shipped());
  ~VxWebSession() override;

  const VxExchangeLimits& Limits() const noexcept { return limits_; }

 private:
  VxExchangeLimits limits_;
};

// Sets the three time-outs of `limits` on a root or request handle; false if one is refused.
bool ApplyTimeouts(HINTERNET handle, const VxExchangeLimits& limits);

}  // namespace Vx
