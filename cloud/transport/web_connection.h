// One exchange with the cloud server: connect to a host on port 80, POST a form body with the
// cookie list in a Cookie header, read the whole answer as UTF-8 text and harvest the Set-Cookie
// headers into the cookie list.
//
//   Vx::VxWebConnection connection(session.GetHandle());
//   bool ok = connection.Connect(host) &&
//             connection.Post(L"query.php", body.data(), length, response, cookies);
//   connection.Disconnect();               // on every path
//
// Lives on the caller's stack for one exchange and belongs to that thread. The session handle is
// borrowed and must outlive the connection; one session may serve several connections at once.
// The HTTP status is not examined: an error page is read and returned like any answer.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <string>

#include "cloud/transport/cookie_list.h"
#include "cloud/transport/web_handle.h"

namespace Vx {

class VxWebConnection {
 public:
  explicit VxWebConnection(HINTERNET session) noexcept : session_(session) {}
  VxWebConnection(const VxWebConnection&) = delete;
  VxWebConnection& operator=(const VxWebConnection&) = delete;

  bool Connect(const wchar_t* host);
  bool Connect(const std::wstring& host) { return Connect(host.c_str()); }

  // `response` is cleared once the request is sent and receives the decoded body; `cookies` is
  // replaced by the response's pairs only after a complete read. See lastError for the failing
  // step's platform error (0 when the step has none).
  bool Post(const wchar_t* path, const void* body, uint32_t bodyLength, std::wstring& response,
            VxCookieList& cookies);

  void Disconnect();

  bool IsConnected() const noexcept { return connection_.IsValid(); }

  // Platform error of the last failing step; 0 after construction and at the start of Connect
  // and Post.
  DWORD lastError = 0;

 private:
  HINTERNET session_;  // weak: owned by the client's VxWebSession
  VxWebHandle connection_;
};

}  // namespace Vx
