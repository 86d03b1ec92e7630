// The unwrapping of a wrapped cloud answer, against the plain statement of the wrapping: the text
// reversed into a copy, the characters before every position i with i mod 7 = 4 swapped, then
// standard base64 decoded up to the first character outside its alphabet.
#include <algorithm>
#include <cstdint>
#include <string>

#include "cloud/response_unwrap.h"
#include "fuzz_check.h"

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string Reference(const std::string& text) {
  std::string x(text.rbegin(), text.rend());
  for (size_t i = 1; i < x.size(); ++i) {
    if (i % 7 == 4) std::swap(x[i - 1], x[i]);
  }
  std::string out;
  uint32_t group = 0;
  int filled = 0;
  for (char c : x) {
    const int v = Base64Value(c);
    if (v < 0) break;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++filled == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      filled = 0;
    }
  }
  if (filled == 3) {
    out += static_cast<char>(group >> 10);
    out += static_cast<char>(group >> 2);
  } else if (filled == 2) {
    out += static_cast<char>(group >> 4);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string unwrapped = Vx::UnwrapResponse(text);
  VX_FUZZ_CHECK(unwrapped == Reference(text), "unwrapped text differs from the wrapping's definition");
  VX_FUZZ_CHECK(unwrapped.size() <= size / 4 * 3 + 2, "unwrapped text longer than its block");
  return 0;
}
