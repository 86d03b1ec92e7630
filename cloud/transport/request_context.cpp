#include "cloud/transport/request_context.h"

#include <new>
#include <utility>

namespace Vx {

std::atomic<long> VxRequestContext::live_{0};

VxRequestContext* VxRequestContext::Create(std::string body, std::wstring headers) {
  VxUniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.IsValid()) return nullptr;
  return new (std::nothrow) VxRequestContext(std::move(body), std::move(headers), event.Take());
}

VxRequestContext::VxRequestContext(std::string sentBody, std::wstring sentHeaders, HANDLE event)
    : body(std::move(sentBody)), headers(std::move(sentHeaders)), stepDone_(event) {
  live_.fetch_add(1, std::memory_order_acq_rel);
}

VxRequestContext::~VxRequestContext() { live_.fetch_sub(1, std::memory_order_acq_rel); }

void VxRequestContext::Release() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void VxRequestContext::AddPlatformReference() noexcept {
  AddRef();
  platformHolds_.store(true, std::memory_order_release);
}

void VxRequestContext::DropPlatformReference() noexcept {
  // The atomic swap lets one caller win: a second drop finds false and cannot take the other
  // side's reference.
  if (platformHolds_.exchange(false, std::memory_order_acq_rel)) Release();
}

void VxRequestContext::BeginStep() noexcept {
  stepResult_.store(0, std::memory_order_relaxed);
  stepError_.store(0, std::memory_order_relaxed);
  // Most steps of a body complete at once and send no notice: the event is reset (a round trip to
  // the system) only when a notice has set it since. No step is outstanding here, so no notice
  // can come between the two.
  if (stepSignalled_.exchange(false, std::memory_order_acq_rel)) ::ResetEvent(stepDone_.Get());
}

VxRequestContext::WaitEnd VxRequestContext::Wait(HANDLE cancelEvent, ULONGLONG deadline) const noexcept {
  // The lowest signalled index is reported, so completion wins over a cancel that is set at the
  // same time.
  const HANDLE handles[2] = {stepDone_.Get(), cancelEvent};
  const DWORD count = cancelEvent ? 2 : 1;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return WaitEnd::kTimedOut;
    const ULONGLONG left = deadline - now;
    // Capped below INFINITE (0xFFFFFFFF): with 5,000,000,000 ms left it waits 2,147,483,647 ms
    // first, then goes round again.
    const DWORD slice = left > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<DWORD>(left);
    const DWORD woken = ::WaitForMultipleObjects(count, handles, FALSE, slice);
    if (woken == WAIT_OBJECT_0) return WaitEnd::kCompleted;
    if (woken == WAIT_OBJECT_0 + 1) return WaitEnd::kCancelled;
    if (woken == WAIT_TIMEOUT) continue;  // the loop's clock decides
    return WaitEnd::kCancelled;           // a failed wait never counts as completion
  }
}

void VxRequestContext::Complete(DWORD result, DWORD error) noexcept {
  stepResult_.store(result, std::memory_order_release);
  stepError_.store(error, std::memory_order_release);
  stepSignalled_.store(true, std::memory_order_release);
  ::SetEvent(stepDone_.Get());
}

void CALLBACK VxRequestContext::StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                                               DWORD infoLength) {
  if (context == 0) return;  // the root and connection handles carry none
  VxRequestContext* self = reinterpret_cast<VxRequestContext*>(context);
  if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    // Without a usable result structure the step counts as failed.
    DWORD result = 0;
    DWORD error = ERROR_INTERNET_INTERNAL_ERROR;
    if (info && infoLength >= sizeof(INTERNET_ASYNC_RESULT)) {
      const INTERNET_ASYNC_RESULT* end = static_cast<const INTERNET_ASYNC_RESULT*>(info);
      result = static_cast<DWORD>(end->dwResult);
      error = end->dwError;
    }
    self->Complete(result, error);
  } else if (status == INTERNET_STATUS_HANDLE_CLOSING) {
    // The last notice for the request handle: nothing of the platform's touches the context after.
    self->DropPlatformReference();
  }
}

}  // namespace Vx
