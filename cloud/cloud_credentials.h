// The session values a cloud login yields: the session id, the per-session key and every cookie of
// the login answer, sent back with each lookup.
//
// Plain data owned by the client object and touched only by the thread running its query.
#pragma once

#include <string>

#include "cloud/transport/cookie_list.h"

namespace Vx {

struct VxCloudCredentials {
  std::wstring sid;      // empty when not logged in
  std::wstring dict;     // empty when not logged in
  VxCookieList cookies;  // as received with the last successful login, values refreshed since

  bool IsLoggedIn() const noexcept { return !sid.empty() && !dict.empty(); }
};

}  // namespace Vx
