#include "cloud/response_unwrap.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Vx {
namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string UnwrapResponse(const std::string& text) {
  std::string x(text.rbegin(), text.rend());
  for (size_t i = 4; i < x.size(); i += 7) std::swap(x[i - 1], x[i]);

  std::string out;
  out.reserve(x.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int filled = 0;
  for (const char c : x) {
    const int v = Base64Value(c);
    if (v < 0) break;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++filled == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  if (filled == 3) {
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  } else if (filled == 2) {
    out += static_cast<char>((group >> 4) & 0xFF);
  }
  return out;
}

}  // namespace Vx
