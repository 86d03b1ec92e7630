/*
 * Encodes three bytes at a time into four characters, pads a partial last group, then scrambles
 * the text by swapping and reversing.
 */
#include "tests/robustness_cloud/answer_wrapping.h"

#include <cstdint>
#include <utility>

namespace Vx {
namespace Testing {
namespace {

std::string Base64(const std::string& in) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  // One leftover byte gives two characters and "==", two give three and "=": "M" becomes "TQ==".
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string WrapAnswer(const std::string& document) {
  std::string x = Base64(document);
  // The pairs (3,4), (10,11) and so on never overlap; a four-character text has none.
  for (size_t i = 4; i < x.size(); i += 7) std::swap(x[i - 1], x[i]);
  return std::string(x.rbegin(), x.rend());
}

}  // namespace Testing
}  // namespace Vx
