#include "testing/e2e_support/sample_digests.h"

#include <algorithm>

#include "testing/stand_in_nubrel/stand_in_folder.h"

namespace Vx {
namespace Testing {

Vx::Controller::Digest SampleDigest(uint32_t seed) {
  Vx::Controller::Digest digest(16);
  // An odd factor keeps the first bytes of 256 consecutive seeds apart.
  for (uint32_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(seed * 37 + i * 5 + 1);
  return digest;
}

std::string Hex(const Vx::Controller::Digest& digest) {
  uint8_t raw[16] = {};
  std::copy_n(digest.begin(), std::min<size_t>(digest.size(), 16), raw);
  return Vx::Testing::Nd::DigestHex(raw);
}

std::wstring WideHex(const Vx::Controller::Digest& digest) {
  const std::string text = Hex(digest);
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace Testing
}  // namespace Vx
