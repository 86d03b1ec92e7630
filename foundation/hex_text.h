// Bytes as hexadecimal text: two digits a byte, the high digit first, in the byte order given. The
// digests the engines and the cloud exchange name files by are lower case; the catalog member tag
// and the MD5 text of the cloud's fields are upper case. Pure; any thread.
//
//   char text[32];
//   Vx::WriteHex(digest, 16, text);   // 32 digits, no terminator
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Vx {

enum class HexCase { kLower, kUpper };

// Writes 2 * `count` digits from `out` on, no terminator; returns the position after the last.
template <typename Char>
Char* WriteHex(const uint8_t* bytes, size_t count, Char* out, HexCase letters = HexCase::kLower) {
  static const char kLowerDigits[] = "0123456789abcdef";
  static const char kUpperDigits[] = "0123456789ABCDEF";
  const char* digits = letters == HexCase::kUpper ? kUpperDigits : kLowerDigits;
  for (size_t i = 0; i < count; ++i) {
    *out++ = static_cast<Char>(digits[bytes[i] >> 4]);
    *out++ = static_cast<Char>(digits[bytes[i] & 0x0F]);
  }
  return out;
}

// The same as a string of 2 * `count` characters.
template <typename Char>
std::basic_string<Char> HexText(const uint8_t* bytes, size_t count, HexCase letters = HexCase::kLower) {
  std::basic_string<Char> text(2 * count, Char('0'));
  if (count) WriteHex(bytes, count, &text[0], letters);
  return text;
}

}  // namespace Vx
