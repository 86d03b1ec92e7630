// Set-Cookie header values as the server sends them (UTF-16 units, two bytes each), through the
// pair parser and into the next request's Cookie header. A pair has a non-empty name and value,
// trimmed, the name the text before the first '='; the value is what follows it up to the next
// ';', its escapes decoded once. A request header never carries a line the server chose.
// The pairs are then what a login answer and a lookup answer came with: the session values and the
// stored cookies must follow the handling's rules, read plainly from the list.
#include <cstdint>
#include <cstring>
#include <string>

#include "cloud/answer_handling.h"
#include "cloud/text/string_tools.h"
#include "cloud/transport/request_headers.h"
#include "cloud/transport/set_cookie_parser.h"
#include "fuzz_check.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\r' || c == L'\t' || c == L'\n'; }

// The value of the last pair called `name`, or `otherwise` when there is none.
std::wstring LastValue(const Vx::VxCookieList& pairs, const wchar_t* name, const std::wstring& otherwise) {
  for (size_t i = pairs.size(); i-- > 0;) {
    if (pairs[i].first == name) return pairs[i].second;
  }
  return otherwise;
}

// The login's cookies and session values from `received`, then a lookup's refresh from the same
// pairs in reverse order.
void CheckSessionValues(const Vx::VxCookieList& received) {
  Vx::VxCookieList kept = received;
  for (size_t i = kept.size(); i-- > 0;) {
    bool later = false;
    for (size_t k = i + 1; k < kept.size(); ++k) later = later || kept[k].first == kept[i].first;
    if (later) {
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  Vx::VxCloudCredentials credentials;
  VX_FUZZ_CHECK(Vx::HandleLoginAnswer("{\"head\":{\"status\":\"SUCC\"}}", received, credentials),
                "a successful login answer refused");
  VX_FUZZ_CHECK(credentials.cookies == kept, "the login keeps the pairs but one duplicate");
  VX_FUZZ_CHECK(credentials.sid == LastValue(kept, L"sid", L"") && credentials.dict == LastValue(kept, L"dict", L""),
                "the login's session values are the last sid and dict kept");

  const Vx::VxCookieList refresh(received.rbegin(), received.rend());
  Vx::VxCloudCredentials before = credentials;
  bool relogin = false;
  Vx::HandleLookupAnswer("{\"head\":{\"status\":\"FAIL\"}}", refresh, nullptr, 0, relogin, credentials);
  VX_FUZZ_CHECK(credentials.sid == LastValue(refresh, L"sid", before.sid) &&
                    credentials.dict == LastValue(refresh, L"dict", before.dict),
                "a lookup's session values are the last sid and dict it came with");
  VX_FUZZ_CHECK(credentials.cookies.size() == before.cookies.size(), "a lookup adds or drops stored cookies");
  for (size_t i = 0; i < before.cookies.size(); ++i) {
    VX_FUZZ_CHECK(credentials.cookies[i].first == before.cookies[i].first &&
                      credentials.cookies[i].second == LastValue(refresh, before.cookies[i].first.c_str(),
                                                                 before.cookies[i].second),
                  "a stored cookie's value is the last one the lookup came with");
  }
}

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
  CheckSessionValues(cookies);
  return 0;
}
