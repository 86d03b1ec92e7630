// Bytes as lower-case hex text and back, the way digests appear in the stand-ins' scripts and
// journals, in the reference servers' verdict lists and in the scripted HTTP server's records.
//
//   const std::string key = Vx::Testing::HexText(item.digest);        // 32 digits for 16 bytes
//   script += Vx::Testing::WideHexText(item.digest) + L"=0,1,Qm.Worm";
//
// Header-only, so the stand-in DLLs built on the static runtime can use it too. Plain functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vx {
namespace Testing {

namespace HexDetail {

template <typename Text>
Text HexOf(const void* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* in = static_cast<const uint8_t*>(bytes);
  Text text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += static_cast<typename Text::value_type>(kDigits[in[i] >> 4]);
    text += static_cast<typename Text::value_type>(kDigits[in[i] & 15]);
  }
  return text;
}

}  // namespace HexDetail

// Two lower-case digits per byte, in order.
inline std::string HexText(const void* bytes, size_t count) { return HexDetail::HexOf<std::string>(bytes, count); }
template <size_t N>
std::string HexText(const uint8_t (&bytes)[N]) { return HexText(bytes, N); }
template <size_t N>
std::string HexText(const std::array<uint8_t, N>& bytes) { return HexText(bytes.data(), N); }
inline std::string HexText(const std::vector<uint8_t>& bytes) { return HexText(bytes.data(), bytes.size()); }
inline std::string HexText(const std::string& bytes) { return HexText(bytes.data(), bytes.size()); }

inline std::wstring WideHexText(const void* bytes, size_t count) {
  return HexDetail::HexOf<std::wstring>(bytes, count);
}
template <size_t N>
std::wstring WideHexText(const uint8_t (&bytes)[N]) { return WideHexText(bytes, N); }
template <size_t N>
std::wstring WideHexText(const std::array<uint8_t, N>& bytes) { return WideHexText(bytes.data(), N); }
inline std::wstring WideHexText(const std::vector<uint8_t>& bytes) { return WideHexText(bytes.data(), bytes.size()); }

// The bytes of hex text written two digits a byte (either case); an odd last digit is ignored.
// Throws std::invalid_argument on a pair that is not hex: the text comes from a peer of the tests.
inline std::string BytesFromHex(const std::string& hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace Testing
}  // namespace Vx
