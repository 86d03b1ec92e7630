// One exchange with the cloud server: connect to a host on port 80, POST a form body with the
// cookie list in a Cookie header, read the whole answer as UTF-8 text and harvest the Set-Cookie
// headers into the cookie list.
//
//   Vx::VxWebConnection connection(session.GetHandle(), session.Limits(), cancelEvent);
//   bool ok = connection.Connect(host) &&
//             connection.Post(L"query.php", std::move(body), response, cookies);
//   connection.Disconnect();               // on every path
//
// Every network step runs asynchronously on the platform's threads while this thread waits for
// its end together with the cancel event and the exchange's deadline, so a cancel or a silent peer
// ends the exchange on time whatever the platform does with a blocked socket. A step given up on
// finishes later into the request's shared context (request_context.h), never into this object.
//
// Lives on the caller's stack for one exchange and belongs to that thread: it alone opens and
// closes its connection and request handles. The session handle is borrowed and must outlive the
// connection; one session may serve several connections at once. Only an answer with HTTP status
// 200 is read: any other status (an error page, a proxy's answer, a redirect, which is never
// followed) fails the exchange before its body is read.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

#include "cloud/transport/cookie_list.h"
#include "cloud/transport/exchange_limits.h"
#include "cloud/transport/web_handle.h"

namespace Vx {

// lastError of an exchange whose answer came with an HTTP status other than 200: this code with
// the status in its low 16 bits. Bit 29 (the bit the platform leaves to applications) keeps it
// apart from every platform error.
constexpr DWORD kHttpStatusErrorBase = 0x20010000;
constexpr DWORD HttpStatusError(DWORD status) { return kHttpStatusErrorBase | (status & 0xFFFF); }

class VxWebConnection {
 public:
  // `cancelEvent` (may be null) is a manual-reset event whose signal ends the exchange with false.
  explicit VxWebConnection(HINTERNET session, const VxExchangeLimits& limits = VxExchangeLimits::Shipped(),
                           HANDLE cancelEvent = nullptr) noexcept
      : session_(session), limits_(limits), cancelEvent_(cancelEvent) {}
  VxWebConnection(const VxWebConnection&) = delete;
  VxWebConnection& operator=(const VxWebConnection&) = delete;

  bool Connect(const wchar_t* host);
  bool Connect(const std::wstring& host) { return Connect(host.c_str()); }

  // The body travels with the request head in one send. `response` is cleared once the answer's
  // head has arrived and receives the body's text up to its first NUL; `cookies` is replaced by the
  // response's pairs only after a complete read. False on a cancel, the deadline, a body past the
  // answer limit or not UTF-8, and every platform failure; see lastError for the failing step's
  // platform error (0 when the step has none). False too for an answer whose status is not 200.
  bool Post(const wchar_t* path, std::string body, std::string& response, VxCookieList& cookies);

  void Disconnect();

  // Platform error of the last failing step; 0 after construction and at the start of Connect
  // and Post; ERROR_INTERNET_TIMEOUT when the deadline ended the exchange,
  // ERROR_INTERNET_OPERATION_CANCELLED when the cancel event did and HttpStatusError(status) when
  // the answer's status was not 200.
  DWORD lastError = 0;

 private:
  HINTERNET session_;  // weak: owned by the client's VxWebSession
  VxExchangeLimits limits_;
  HANDLE cancelEvent_;  // weak: owned by the client object
  VxWebHandle connection_;
};

}  // namespace Vx
