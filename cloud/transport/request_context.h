// What one asynchronous request shares with the platform's threads: the body and header text it
// sends, the buffers the platform fills, the completion event and the result of the last step.
//
//   VxRequestContext* context = VxRequestContext::Create(std::move(body), headers);
//   context->AddPlatformReference();           // before the request handle exists
//   HINTERNET request = api.OpenRequest(connection, path, context->AsContext());
//   ...
//   context->Release();                        // the exchange's own reference
//
// Two references keep it alive: the exchange's, and the platform's, which the status callback
// drops when the platform reports that the request handle has closed (its last notice). So a step
// that the exchange gave up waiting for (cancel, deadline) may still finish later on a platform
// thread and write only into this object. Reference counting is atomic; the other fields are
// written by one side at a time: the exchange before it starts a step, the callback when the step
// ends (the event orders the two).
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "cloud/transport/wininet_api.h"
#include "foundation/scoped_handle.h"

namespace Vx {

class VxRequestContext {
 public:
  // Null when the event or the object cannot be created. One reference: the caller's.
  static VxRequestContext* Create(std::string body, std::wstring headers);

  VxRequestContext(const VxRequestContext&) = delete;
  VxRequestContext& operator=(const VxRequestContext&) = delete;

  void AddRef() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept;

  // Taken before the request handle is opened; dropped once, by the handle's closing notice or by
  // DropPlatformReference when no handle came to exist.
  void AddPlatformReference() noexcept;
  void DropPlatformReference() noexcept;

  DWORD_PTR AsContext() noexcept { return reinterpret_cast<DWORD_PTR>(this); }

  // Prepares the wait for a step that may complete asynchronously.
  void BeginStep() noexcept;
  // How a wait for the step that BeginStep prepared ended.
  enum class WaitEnd { kCompleted, kCancelled, kTimedOut };
  // Waits for the step's completion notice, the cancel event (may be null) or the deadline (a
  // GetTickCount64 value), whichever comes first.
  WaitEnd Wait(HANDLE cancelEvent, ULONGLONG deadline) const noexcept;
  // The completed step's result and platform error.
  bool StepSucceeded() const noexcept { return stepResult_.load(std::memory_order_acquire) != 0; }
  DWORD StepError() const noexcept { return stepError_.load(std::memory_order_acquire); }

  // The platform's status callback for every handle of the session; only requests carry a context.
  static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                      DWORD infoLength);

  // Contexts alive in this process (tests prove that every request's closing notice came).
  static long LiveCount() noexcept { return live_.load(std::memory_order_acquire); }

  // Sent with the request; stay untouched until the platform lets go.
  std::string body;
  std::wstring headers;
  INTERNET_BUFFERSW buffers = {};
  // Filled by the platform, possibly on its own thread.
  char piece[VxWinInetApi::kReadChunk + 1] = {};
  DWORD bytesRead = 0;
  DWORD available = 0;

 private:
  VxRequestContext(std::string sentBody, std::wstring sentHeaders, HANDLE event);
  ~VxRequestContext();

  void Complete(DWORD result, DWORD error) noexcept;

  std::atomic<long> references_{1};
  std::atomic<bool> platformHolds_{false};
  std::atomic<DWORD> stepResult_{0};
  std::atomic<DWORD> stepError_{0};
  std::atomic<bool> stepSignalled_{true};  // the event may be set: the next step resets it
  VxUniqueHandle stepDone_;  // manual-reset

  static std::atomic<long> live_;
};

}  // namespace Vx
