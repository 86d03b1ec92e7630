#include "testing/e2e_support/sample_digests.h"

#include <algorithm>

#include "testing/test_support/hex_text.h"

namespace Vx {
namespace Testing {

Vx::Controller::Digest SampleDigest(uint32_t seed) {
  Vx::Controller::Digest digest(16);
  // An odd factor keeps the first bytes of 256 consecutive seeds apart.
  for (uint32_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(seed * 37 + i * 5 + 1);
  return digest;
}

namespace {

// The 16 bytes the channel carries for `digest`: a shorter one padded with zeros, as the controller
// pads it.
Digest Carried(const Digest& digest) {
  Digest carried(16);
  std::copy_n(digest.begin(), std::min<size_t>(digest.size(), 16), carried.begin());
  return carried;
}

}  // namespace

std::string Hex(const Digest& digest) { return HexText(Carried(digest)); }

std::wstring WideHex(const Digest& digest) { return WideHexText(Carried(digest)); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace Testing
}  // namespace Vx
