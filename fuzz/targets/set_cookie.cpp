// Set-Cookie header values as the server sends them (UTF-16 units, two bytes each), through the
// pair parser and into the next request's Cookie header. A pair has a non-empty name and value,
// trimmed, the name the text before the first '='; the value is what follows it up to the next
// ';', its escapes decoded once. A request header never carries a line the server chose.
#include <cstdint>
#include <cstring>
#include <string>

#include "cloud/text/string_tools.h"
#include "cloud/transport/request_headers.h"
#include "cloud/transport/set_cookie_parser.h"
#include "fuzz_check.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\r' || c == L'\t' || c == L'\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::wstring units(size / 2, L'\0');
  if (!units.empty()) std::memcpy(&units[0], data, units.size() * 2);
  // The transport hands the parser the header value up to its first NUL.
  Vx::VxCookieList cookies;
  size_t start = 0;
  while (start <= units.size()) {
    size_t stop = units.find(L'\0', start);
    if (stop == std::wstring::npos) stop = units.size();
    const std::wstring value = units.substr(start, stop - start);
    Vx::VxCookie pair{L"untouched", L"untouched"};
    if (Vx::ParseSetCookie(value, &pair)) {
      VX_FUZZ_CHECK(!pair.first.empty() && !pair.second.empty(), "empty name or value accepted");
      VX_FUZZ_CHECK(!IsBlank(pair.first.front()) && !IsBlank(pair.first.back()), "name not trimmed");
      const size_t equals = value.find(L'=');
      VX_FUZZ_CHECK(equals != std::wstring::npos, "a pair without '='");
      std::wstring name = value.substr(0, equals);
      Vx::Trim(name, Vx::kBlankCharacters);
      VX_FUZZ_CHECK(pair.first == name, "name is the text before the first '='");
      VX_FUZZ_CHECK(pair.first.find(L'=') == std::wstring::npos, "name holds '='");
      cookies.push_back(pair);
    } else {
      VX_FUZZ_CHECK(pair.first == L"untouched" && pair.second == L"untouched", "refused pair written");
    }
    start = stop + 1;
  }
  const std::wstring headers = Vx::BuildRequestHeaders(cookies);
  // Only the header's own line breaks: the content type, the cookie line and the blank line.
  size_t breaks = 0;
  for (size_t at = headers.find(L"\r\n"); at != std::wstring::npos; at = headers.find(L"\r\n", at + 2)) ++breaks;
  size_t bare = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] == L'\0' || ((headers[i] == L'\r' || headers[i] == L'\n') &&
                                !(headers[i] == L'\r' && i + 1 < headers.size() && headers[i + 1] == L'\n') &&
                                !(headers[i] == L'\n' && i > 0 && headers[i - 1] == L'\r'))) {
      ++bare;
    }
  }
  VX_FUZZ_CHECK(bare == 0, "a lone CR, LF or NUL in the request headers");
  VX_FUZZ_CHECK(breaks == (cookies.empty() ? 0u : 3u), "the server's text added a header line");
  return 0;
}
