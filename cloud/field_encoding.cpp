#include "cloud/field_encoding.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cloud/text/code_page.h"
#include "cloud/text/string_tools.h"
#include "foundation/hex_text.h"
#include "foundation/md5.h"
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

constexpr size_t kDigestHexLength = 32;
constexpr size_t kPickedDigestCharacters = 16;

// The sealed text of a message that stays where it is: s = message followed by its 32-character
// digest, reversed, with every group of three turned (PermuteTriples). Group g holds the bytes
// r[3g..3g+2] of r = reverse(s) and becomes four base64 characters ('|' for padding).
class SealedGroups {
 public:
  SealedGroups(const char* message, size_t messageBytes, const char* digestHex)
      : message_(message), messageBytes_(messageBytes), digest_(digestHex), n_(messageBytes + kDigestHexLength) {}

  size_t Count() const { return (n_ + 2) / 3; }

  // Reads only s[n-3g-3 .. n-3g-1]: the groups from the last to the first walk the message from
  // its start to its end.
  void Base64Group(size_t g, char out[4]) const {
    const size_t i = 3 * g;
    const size_t left = n_ - i;
    const uint8_t r0 = R(i);
    if (left >= 3) {
      const uint32_t v = (uint32_t(R(i + 1)) << 16) | (uint32_t(R(i + 2)) << 8) | r0;
      out[0] = kBase64Alphabet[(v >> 18) & 63];
      out[1] = kBase64Alphabet[(v >> 12) & 63];
      out[2] = kBase64Alphabet[(v >> 6) & 63];
      out[3] = kBase64Alphabet[v & 63];
    } else if (left == 2) {
      const uint32_t v = (uint32_t(R(i + 1)) << 16) | (uint32_t(r0) << 8);
      out[0] = kBase64Alphabet[(v >> 18) & 63];
      out[1] = kBase64Alphabet[(v >> 12) & 63];
      out[2] = kBase64Alphabet[(v >> 6) & 63];
      out[3] = '|';
    } else {
      const uint32_t v = uint32_t(r0) << 16;
      out[0] = kBase64Alphabet[(v >> 18) & 63];
      out[1] = kBase64Alphabet[(v >> 12) & 63];
      out[2] = '|';
      out[3] = '|';
    }
  }

 private:
  uint8_t R(size_t i) const {
    const size_t x = n_ - 1 - i;
    return static_cast<uint8_t>(x < messageBytes_ ? message_[x] : digest_[x - messageBytes_]);
  }

  const char* message_;
  size_t messageBytes_;
  const char* digest_;
  size_t n_;
};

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

namespace Vx {

size_t EncodedFieldLength(size_t messageBytes) {
  return (messageBytes + kDigestHexLength + 2) / 3 * 4 + kPickedDigestCharacters;
}

bool EncodeFieldInPlace(char* region, size_t messageBytes, const std::wstring& keyA, const std::wstring& keyB) {
  const size_t length = EncodedFieldLength(messageBytes);
  const char* message = region + length - messageBytes;
  const std::string a = ToNarrow(keyA.empty() ? std::wstring(Settings::kDefaultKeyA) : keyA, CP_UTF8);
  const std::string b = ToNarrow(keyB.empty() ? std::wstring(Settings::kDefaultKeyB) : keyB, CP_UTF8);

  uint8_t digest[16];
  VxMd5Stream seal;
  seal.Update(message, messageBytes);
  seal.Update(a.data(), a.size());
  seal.Update(b.data(), b.size());
  if (!seal.Finish(digest)) return false;
  char sealHex[kDigestHexLength];
  WriteHex(digest, 16, sealHex);
  const SealedGroups groups(message, messageBytes, sealHex);
  const size_t count = groups.Count();

  // First pass: the digest of the base64 text b, in its forward order, without keeping b.
  VxMd5Stream wrap;
  char chunk[4096];
  size_t filled = 0;
  for (size_t g = 0; g < count; ++g) {
    groups.Base64Group(g, chunk + filled);
    filled += 4;
    if (filled == sizeof chunk) {
      wrap.Update(chunk, filled);
      filled = 0;
    }
  }
  wrap.Update(chunk, filled);
  if (!wrap.Finish(digest)) return false;
  char wrapHex[kDigestHexLength];
  WriteHex(digest, 16, wrapHex);

  // Second pass: y = reverse(b + k) written front to back. k is the digest's characters at even
  // positions (b's length is a multiple of 4). b reversed starts with the last group, which reads
  // the message's first bytes; group h of this walk writes y[16+4h .. 16+4h+3] and the next one
  // reads message bytes from p+3h on (p = 1..3), which lie at y[length-messageBytes+p+3h...].
  // length-messageBytes exceeds messageBytes/3+58, so every write lands on bytes already read.
  for (size_t j = 0; j < kPickedDigestCharacters; ++j) region[j] = wrapHex[2 * (kPickedDigestCharacters - 1 - j)];
  char* out = region + kPickedDigestCharacters;
  for (size_t g = count; g-- > 0;) {
    char quad[4];
    groups.Base64Group(g, quad);
    out[0] = quad[3];
    out[1] = quad[2];
    out[2] = quad[1];
    out[3] = quad[0];
    out += 4;
  }
  if (length > 5) std::swap(region[5], region[length - 5]);
  std::swap(region[0], region[length - 1]);
  return true;
}

}  // namespace Vx
