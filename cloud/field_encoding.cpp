#include "cloud/field_encoding.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cloud/text/code_page.h"
#include "cloud/text/md5.h"
#include "cloud/text/string_tools.h"
#include "vx_build_settings.h"

namespace Vx {
namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string& in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (rest == 2) v |= uint8_t(in[i + 1]) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string LowerMd5Hex(const std::string& bytes) {
  std::wstring hex;
  Md5Hex(hex, bytes.data(), static_cast<uint32_t>(bytes.size()));
  ToLowerInPlace(hex);
  // Hexadecimal digits are ASCII, so narrowing keeps every character.
  return std::string(hex.begin(), hex.end());
}

std::string PermuteTriples(std::string t) {
  const size_t n = t.size();
  for (size_t i = 1; i < n; i += 3) std::swap(t[i - 1], t[i]);
  for (size_t i = 2; i < n; i += 3) std::swap(t[i - 1], t[i]);
  return t;
}

std::string SealText(const std::string& message, const std::wstring& keyA, const std::wstring& keyB) {
  const std::string digest = LowerMd5Hex(message + ToNarrow(keyA, CP_UTF8) + ToNarrow(keyB, CP_UTF8));
  std::string t = message + digest;
  std::reverse(t.begin(), t.end());
  return PermuteTriples(std::move(t));
}

std::string WrapText(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  std::string b = Base64(bytes);
  std::replace(b.begin(), b.end(), '=', '|');
  const std::string h = LowerMd5Hex(b);
  std::string y = b;
  y.reserve(b.size() + 16);
  for (size_t i = b.size() % 2; i < h.size(); i += 2) y += h[i];
  std::reverse(y.begin(), y.end());
  const size_t len = y.size();
  if (len > 5) std::swap(y[5], y[len - 5]);
  std::swap(y[0], y[len - 1]);
  return y;
}

std::string EncodeField(const std::string& message, const std::wstring& keyA, const std::wstring& keyB) {
  const std::wstring a = keyA.empty() ? std::wstring(Settings::kDefaultKeyA) : keyA;
  const std::wstring b = keyB.empty() ? std::wstring(Settings::kDefaultKeyB) : keyB;
  return WrapText(SealText(message, a, b));
}

}  // namespace Vx
