// The platform's code-page conversions as the parsers call them: UTF-8 and the ANSI code page
// (taken as Latin-1) to and from UTF-16, with the platform's contract for lengths, measuring calls,
// short buffers and bad input (U+FFFD for a byte sequence or unit that does not convert, '?' or the
// caller's default character for what the ANSI page lacks). Other code pages are refused, as the
// platform refuses one it does not know.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

thread_local DWORD lastError = 0;

constexpr UINT kAnsiCodePage = 1252;

bool IsUtf8(UINT codePage) { return codePage == CP_UTF8; }
bool IsAnsi(UINT codePage) { return codePage == CP_ACP || codePage == kAnsiCodePage; }

// The units of `bytes` as the platform decodes UTF-8: a malformed or overlong sequence, a
// surrogate or a value above U+10FFFF gives U+FFFD for each byte of it that cannot start a
// character.
std::u16string DecodeUtf8(const unsigned char* b, size_t n) {
  std::u16string out;
  size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    size_t need = 0;
    uint32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      const unsigned char d = b[i + k];
      if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF)) break;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (k <= need) {
      out += u'\xFFFD';
      i += k;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += need + 1;
  }
  return out;
}

std::string EncodeUtf8(const wchar_t* u, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = static_cast<uint16_t>(u[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && static_cast<uint16_t>(u[i + 1]) >= 0xDC00 &&
        static_cast<uint16_t>(u[i + 1]) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(u[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* bytes, int byteCount, wchar_t* units,
                        int unitCount) {
  if (flags != 0 || bytes == nullptr || byteCount == 0 || unitCount < 0 || (units == nullptr && unitCount != 0) ||
      !(IsUtf8(codePage) || IsAnsi(codePage))) {
    lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const size_t n = byteCount < 0 ? std::strlen(bytes) + 1 : static_cast<size_t>(byteCount);
  std::u16string text;
  if (IsUtf8(codePage)) {
    text = DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes), n);
  } else {
    for (size_t i = 0; i < n; ++i) text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  }
  if (unitCount == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<size_t>(unitCount)) {
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(units, text.data(), text.size() * sizeof(wchar_t));
  return static_cast<int>(text.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* units, int unitCount, char* bytes,
                        int byteCount, const char* defaultChar, BOOL* usedDefault) {
  if (flags != 0 || units == nullptr || unitCount == 0 || byteCount < 0 || (bytes == nullptr && byteCount != 0) ||
      !(IsUtf8(codePage) || IsAnsi(codePage)) || (IsUtf8(codePage) && (defaultChar || usedDefault))) {
    lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const size_t n = unitCount < 0 ? std::char_traits<wchar_t>::length(units) + 1 : static_cast<size_t>(unitCount);
  std::string text;
  if (IsUtf8(codePage)) {
    text = EncodeUtf8(units, n);
  } else {
    if (usedDefault) *usedDefault = FALSE;
    for (size_t i = 0; i < n; ++i) {
      const uint16_t u = static_cast<uint16_t>(units[i]);
      if (u <= 0xFF) {
        text += static_cast<char>(u);
      } else {
        text += defaultChar ? *defaultChar : '?';
        if (usedDefault) *usedDefault = TRUE;
      }
    }
  }
  if (byteCount == 0) return static_cast<int>(text.size());
  if (text.size() > static_cast<size_t>(byteCount)) {
    lastError = ERROR_INSUFFICIENT_BUFFER;
    return 0;
  }
  std::memcpy(bytes, text.data(), text.size());
  return static_cast<int>(text.size());
}

UINT GetACP() { return kAnsiCodePage; }
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD error) { lastError = error; }
