// Owners of WinINet handles: VxWebHandle holds one handle (request, connection or root) and closes
// it through the WinINet binding (the one owner template's WinINet traits); VxWebSession opens and
// holds the process's root handle.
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
#include "foundation/scoped_handle.h"

namespace Vx {

struct VxWebHandleTraits {
  using Type = HINTERNET;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type handle) noexcept;  // InternetCloseHandle, through the WinINet binding
};
using VxWebHandle = VxScopedResource<VxWebHandleTraits>;

// The root handle, opened with the system's internet settings (proxy included) and no agent name,
// in asynchronous mode with the request status callback installed and the limits' connect, send
// and receive time-outs set. A failed open, or a root whose callback cannot be installed, leaves a
// session whose IsValid() is false.
class VxWebSession {
 public:
  explicit VxWebSession(const VxExchangeLimits& limits = VxExchangeLimits::Shipped());
  VxWebSession(const VxWebSession&) = delete;
  VxWebSession& operator=(const VxWebSession&) = delete;

  bool IsValid() const noexcept { return root_.IsValid(); }
  // The root handle, still owned by the session.
  HINTERNET GetHandle() const noexcept { return root_.Get(); }
  const VxExchangeLimits& Limits() const noexcept { return limits_; }

 private:
  VxWebHandle root_;
  VxExchangeLimits limits_;
};

// Sets the three time-outs of `limits` on a root or request handle; false if one is refused.
bool ApplyTimeouts(HINTERNET handle, const VxExchangeLimits& limits);

}  // namespace Vx
