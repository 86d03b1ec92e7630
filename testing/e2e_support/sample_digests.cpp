#include "testing/e2e_support/sample_digests.h"

#include "testing/test_support/hex_text.h"

namespace Vx {
namespace Testing {

Vx::Controller::Digest SampleDigest(uint32_t seed) {
  Vx::Controller::Digest digest{};
  // An odd factor keeps the first bytes of 256 consecutive seeds apart.
  for (uint32_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(seed * 37 + i * 5 + 1);
  return digest;
}

std::string Hex(const Digest& digest) { return HexText(digest); }

std::wstring WideHex(const Digest& digest) { return WideHexText(digest); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace Testing
}  // namespace Vx
