#include "cloud/transport/web_handle.h"

#include <atomic>

#include "cloud/transport/request_context.h"
#include "cloud/transport/wininet_api.h"

namespace Vx {

void VxWebHandleTraits::Close(Type handle) noexcept { VxWinInetApi::Get().Close(handle); }

namespace {

// The platform's threads call the status callback, and a request that an exchange gave up on can
// report its end long after the exchange returned: the library that holds the callback's code
// stays loaded for the life of the process, as wininet.dll does.
void PinCallbackModule() {
  static std::atomic<bool> pinned{false};
  if (pinned.load(std::memory_order_acquire)) return;
  HMODULE module = nullptr;
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&VxRequestContext::StatusCallback), &module)) {
    pinned.store(true, std::memory_order_release);
  }
}

}  // namespace

bool ApplyTimeouts(HINTERNET handle, const VxExchangeLimits& limits) {
  VxWinInetApi& api = VxWinInetApi::Get();
  const bool connect = api.SetOption(handle, INTERNET_OPTION_CONNECT_TIMEOUT, limits.connectTimeoutMs) != FALSE;
  const bool send = api.SetOption(handle, INTERNET_OPTION_SEND_TIMEOUT, limits.sendTimeoutMs) != FALSE;
  const bool receive = api.SetOption(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, limits.receiveTimeoutMs) != FALSE;
  return connect && send && receive;
}

VxWebSession::VxWebSession(const VxExchangeLimits& limits) : root_(VxWinInetApi::Get().Open()), limits_(limits) {
  if (!root_.IsValid()) return;
  PinCallbackModule();
  VxWinInetApi& api = VxWinInetApi::Get();
  // Without the callback no asynchronous step could ever be seen to end.
  if (api.SetStatusCallback(GetHandle(), &VxRequestContext::StatusCallback) == INTERNET_INVALID_STATUS_CALLBACK) {
    root_.Close();
    return;
  }
  // Requests take their own copy of the time-outs as well; the root's serve the connection.
  ApplyTimeouts(GetHandle(), limits_);
}

}  // namespace Vx
