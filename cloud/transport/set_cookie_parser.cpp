#include "cloud/transport/set_cookie_parser.h"

#include <vector>

#include "cloud/text/string_tools.h"
#include "cloud/transport/wininet_api.h"

namespace Vx {

bool UnescapeCookieValue(const std::wstring& value, std::wstring* decoded) {
  // The cracker decodes %xx escapes in the extra-info part of a URL; the host is irrelevant.
  const std::wstring url = L"http://cookie.invalid?" + value;
  if (url.size() > 0x7FFFFF00u) return false;
  const DWORD urlLength = static_cast<DWORD>(url.size());
  std::vector<wchar_t> extraInfo(urlLength + 32, L'\0');
  URL_COMPONENTSW components = {};
  components.dwStructSize = sizeof components;
  components.lpszExtraInfo = extraInfo.data();
  components.dwExtraInfoLength = urlLength + 31;
  if (!VxWinInetApi::Get().CrackUrl(url.c_str(), urlLength, &components)) return false;
  // The cracker reports the text's length; never trust it beyond the buffer.
  size_t length = 0;
  while (length < extraInfo.size() - 1 && extraInfo[length] != L'\0') ++length;
  // The text starts with the '?' the URL carried; a value that decodes to nothing after it (an
  // escaped NUL first) gives no text.
  if (length <= 1) return false;
  decoded->assign(extraInfo.data() + 1, length - 1);
  return true;
}

bool ParseSetCookie(const std::wstring& headerValue, VxCookie* pair) {
  if (headerValue.empty()) return false;
  const size_t equals = headerValue.find(L'=');
  std::wstring name;
  std::wstring value;
  if (equals != std::wstring::npos) {
    name = headerValue.substr(0, equals);
    const size_t semicolon = headerValue.find(L';', equals + 1);
    // In "sid=%41B; path=/" the '=' is at 3 and the ';' at 8, so 8 - 3 - 1 = 4 characters are
    // taken: "%41B".
    value = headerValue.substr(equals + 1, semicolon == std::wstring::npos ? std::wstring::npos
                                                                           : semicolon - equals - 1);
  }
  Trim(name, kBlankCharacters);
  Trim(value, kBlankCharacters);
  if (name.empty() || value.empty()) return false;
  std::wstring decoded;
  // Decoding comes after trimming, so a blank sent as %20 at either end of the value survives.
  if (UnescapeCookieValue(value, &decoded)) value.swap(decoded);
  pair->first = std::move(name);
  pair->second = std::move(value);
  return true;
}

}  // namespace Vx
