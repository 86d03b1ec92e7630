/*
 * Builds the header text in one pass over the cookie list, leaving out unusable pairs one by one
 * so that the rest still go out.
 */
#include "cloud/transport/request_headers.h"

namespace Vx {
namespace {

bool CanTravelInHeader(const std::wstring& text) {
  // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the
  // string would end before it.
  return text.find_first_of(std::wstring(L"\r\n\0", 3)) == std::wstring::npos;
}

}  // namespace

std::wstring BuildRequestHeaders(const VxCookieList& cookies) {
  std::wstring headers = L"Content-Type: application/x-www-form-urlencoded";
  if (cookies.empty()) return headers;
  headers += L"\r\nCookie: ";
  for (const VxCookie& cookie : cookies) {
    if (cookie.first.empty() || cookie.second.empty()) continue;
    if (!CanTravelInHeader(cookie.first) || !CanTravelInHeader(cookie.second)) continue;
    headers += cookie.first;
    headers += L'=';
    headers += cookie.second;
    headers += L';';
  }
  headers += L"\r\n\r\n";
  return headers;
}

}  // namespace Vx
