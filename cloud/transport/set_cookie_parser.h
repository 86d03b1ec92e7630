// Turns one Set-Cookie header value into a (name, value) pair: the text before the first '=' and
// the text after it up to the next ';', both trimmed of blanks, the value percent-decoded by the
// platform URL cracker. Attributes after the first ';' are ignored.
//
//   Vx::VxCookie pair;
//   if (Vx::ParseSetCookie(L"sid=%41B; path=/", &pair)) cookies.push_back(pair);   // (sid, AB)
//
// Stateless; safe on any number of threads.
#pragma once

#include <string>

#include "cloud/transport/cookie_list.h"

namespace Vx {

// False (and `pair` untouched) when the name or the value is empty. A value the cracker cannot
// decode is kept as received.
bool ParseSetCookie(const std::wstring& headerValue, VxCookie* pair);

// Percent-decodes `value` through InternetCrackUrlW; false (keep the value as received) when the
// cracker is unavailable, fails or gives no text.
bool UnescapeCookieValue(const std::wstring& value, std::wstring* decoded);

}  // namespace Vx
