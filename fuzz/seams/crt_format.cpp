// The wide formatters of the Microsoft C run-time, for the conversions the product formats with:
// %s (a wide string, as that run-time reads it in a wide format), %d, %u and %%. Anything else is
// a formatter error (-1), so a format the seam does not know cannot pass unnoticed.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "compat/crt_extras.h"

namespace {

bool Format(const wchar_t* format, va_list arguments, std::u16string& out) {
  for (const wchar_t* p = format; *p; ++p) {
    if (*p != L'%') {
      out += static_cast<char16_t>(*p);
      continue;
    }
    ++p;
    switch (*p) {
      case L'%': out += u'%'; break;
      case L's': {
        const wchar_t* text = va_arg(arguments, const wchar_t*);
        if (!text) text = L"(null)";
        while (*text) out += static_cast<char16_t>(*text++);
        break;
      }
      case L'd':
      case L'u': {
        const std::string digits =
            *p == L'd' ? std::to_string(va_arg(arguments, int)) : std::to_string(va_arg(arguments, unsigned));
        for (char c : digits) out += static_cast<char16_t>(c);
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

int _vsnwprintf_s(wchar_t* buffer, size_t size, size_t count, const wchar_t* format, va_list arguments) {
  std::u16string text;
  if (!buffer || size == 0 || !format || !Format(format, arguments, text)) return -1;
  const size_t room = count < size ? count : size - 1;
  const size_t n = text.size() < room ? text.size() : room;
  for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<wchar_t>(text[i]);
  buffer[n] = L'\0';
  return text.size() <= room ? static_cast<int>(text.size()) : -1;
}

int _vscwprintf(const wchar_t* format, va_list arguments) {
  std::u16string text;
  if (!format || !Format(format, arguments, text)) return -1;
  return static_cast<int>(text.size());
}
