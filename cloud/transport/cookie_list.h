// The session cookies that the cloud client manages by hand: ordered (name, value) pairs, sent in
// the request's Cookie header and replaced by the pairs of each complete response.
//
// A plain value: each exchange works on its own copy, so it needs no lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Vx {

using VxCookie = std::pair<std::wstring, std::wstring>;  // (name, value)
using VxCookieList = std::vector<VxCookie>;

}  // namespace Vx
