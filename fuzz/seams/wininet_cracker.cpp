// The one WinINet call the parsers make: the URL cracker that decodes a cookie value's %xx escapes.
// Like the platform's, it fills the extra-info part (from '?' on) with the escapes decoded once,
// and fails when the caller's buffer is too small.
#include "cloud/transport/wininet_api.h"

#include <string>

namespace Vx {

VxWinInetApi::VxWinInetApi(const wchar_t* libraryName) : libraryName_(libraryName) {}

VxWinInetApi& VxWinInetApi::Get() {
  static VxWinInetApi instance(L"wininet.dll");
  return instance;
}

namespace {

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

BOOL VxWinInetApi::CrackUrl(const wchar_t* url, DWORD length, URL_COMPONENTSW* components) {
  if (!url || !components || components->dwStructSize != sizeof(URL_COMPONENTSW)) return FALSE;
  const std::wstring text(url, length);
  const size_t query = text.find(L'?');
  std::wstring extra;
  if (query != std::wstring::npos) {
    for (size_t i = query; i < text.size(); ++i) {
      const int high = i + 2 < text.size() && text[i] == L'%' ? HexValue(text[i + 1]) : -1;
      const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
      if (low >= 0) {
        extra += static_cast<wchar_t>(high * 16 + low);
        i += 2;
      } else {
        extra += text[i];
      }
    }
  }
  if (components->lpszExtraInfo) {
    if (extra.size() + 1 > components->dwExtraInfoLength) return FALSE;
    extra.copy(components->lpszExtraInfo, extra.size());
    components->lpszExtraInfo[extra.size()] = L'\0';
  }
  components->dwExtraInfoLength = static_cast<DWORD>(extra.size());
  return TRUE;
}

}  // namespace Vx
