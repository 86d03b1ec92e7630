#include "cloud/response_unwrap.h"

#include <cstdint>

namespace Vx {
namespace {

// Base64 values, -1 outside the alphabet.
struct Base64Table {
  int8_t value[256];
  constexpr Base64Table() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 26; ++i) {
      value['A' + i] = static_cast<int8_t>(i);
      value['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<int8_t>(52 + i);
    value[static_cast<unsigned char>('+')] = 62;
    value[static_cast<unsigned char>('/')] = 63;
  }
};
constexpr Base64Table kBase64;

// The unwrapping's character stream x' = the text reversed, then x'[i-1] and x'[i] swapped for
// every i < n with i mod 7 = 4, produced front to back from the text itself: no reversed copy.
class UnwrappedCharacters {
 public:
  explicit UnwrappedCharacters(const std::string& text) : text_(text.data()), n_(text.size()) {}

  bool Done() const { return j_ == n_; }
  int NextValue() {
    size_t k = j_;
    if (phase_ == 3 && j_ + 1 < n_) {
      k = j_ + 1;
    } else if (phase_ == 4) {
      k = j_ - 1;
    }
    ++j_;
    if (++phase_ == 7) phase_ = 0;
    return kBase64.value[static_cast<unsigned char>(text_[n_ - 1 - k])];
  }

 private:
  const char* text_;
  size_t n_;
  size_t j_ = 0;
  int phase_ = 0;  // j_ mod 7
};

}  // namespace

std::string UnwrapResponse(const std::string& text) {
  UnwrappedCharacters x(text);
  // A plain answer stops at its first character: nothing is allocated for it. Otherwise one block
  // of the largest size the run can decode to, cut to what it did decode.
  int v = x.Done() ? -1 : x.NextValue();
  if (v < 0) return std::string();
  std::string out(text.size() / 4 * 3 + 2, '\0');
  char* p = &out[0];
  uint32_t group = 0;
  int filled = 0;
  for (;;) {
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++filled == 4) {
      *p++ = static_cast<char>((group >> 16) & 0xFF);
      *p++ = static_cast<char>((group >> 8) & 0xFF);
      *p++ = static_cast<char>(group & 0xFF);
      group = 0;
      filled = 0;
    }
    if (x.Done()) break;
    v = x.NextValue();
    if (v < 0) break;
  }
  if (filled == 3) {
    *p++ = static_cast<char>((group >> 10) & 0xFF);
    *p++ = static_cast<char>((group >> 2) & 0xFF);
  } else if (filled == 2) {
    *p++ = static_cast<char>((group >> 4) & 0xFF);
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

}  // namespace Vx
