// The header text of a cloud request: the form content type and, for a non-empty cookie list, one
// Cookie line with every pair whose name and value are both present.
//
//   std::wstring headers = Vx::BuildRequestHeaders(cookies);
//
// Stateless.
#pragma once

#include <string>

#include "cloud/transport/cookie_list.h"

namespace Vx {

// A pair whose name or value holds CR, LF or NUL is left out: cookie values come from the server,
// and such a pair would add header lines of the server's choosing to the request.
std::wstring BuildRequestHeaders(const VxCookieList& cookies);

}  // namespace Vx
