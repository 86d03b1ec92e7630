// The field encoding, check core and answer unwrapping against vectors worked out by hand or by the
// reference server's own (independent) decoder.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cloud/field_encoding.h"
#include "cloud/request_checksum.h"
#include "cloud/response_unwrap.h"
#include "vx_build_settings.h"

namespace Vx {
namespace {

TEST(FieldEncoding, PermuteTriplesRotatesGroupsAndSwapsAFinalPair) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abcdefgh", "bcaefdhg"}, {"abcdefg", "bcaefdg"}, {"abcdefghi", "bcaefdhig"}, {"a", "a"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PermuteTriples(c.in), c.out) << c.in;
}

TEST(FieldEncoding, WrapTextKnownVectors) {
  EXPECT_EQ(WrapText("abc"), "Y5726f371aa781cdjJW9");
  // '=' becomes '|' before the digest is taken.
  EXPECT_EQ(WrapText("ab"), "Yf1bce45e3510fd9|IWb");
  EXPECT_EQ(WrapText(""), "");
}

TEST(FieldEncoding, SealAndEncodeMatchTheServersDecoder) {
  EXPECT_EQ(SealText("abc", L"k1", L"k2"), "2a6866cf9a31989b7a93bf79b8a7017c8ab");
  EXPECT_EQ(EncodeField(Settings::kClientConstantA, L"", L""),
            "Za242N6a3b5a7d555EjZhV2M1EWOxUGZ0IjY5gTY5MTN3EWZ5YTYjdjMlZmZ0kTO5UTOiZzYiZ2eyEW9");
}

TEST(FieldEncoding, EmptyKeysStandForTheDefaultsAndOnlyThen) {
  const std::string m = "message";
  const std::wstring a = Settings::kDefaultKeyA, b = Settings::kDefaultKeyB;
  EXPECT_EQ(EncodeField(m, L"", L""), EncodeField(m, a, b));
  EXPECT_EQ(EncodeField(m, L"", L"sid"), EncodeField(m, a, L"sid"));
  EXPECT_EQ(EncodeField(m, L"dict", L""), EncodeField(m, L"dict", b));
  EXPECT_NE(EncodeField(m, L"dict", L"sid"), EncodeField(m, a, L"sid"));
  EXPECT_NE(EncodeField(m, L"dict", L"sid"), EncodeField(m, L"dict", b));
  EXPECT_EQ(EncodeField(m, L"dict", L"sid"), EncodeField(m, L"dict", L"sid"));
}

const char kSid[] = "0123456789abcdef0123456789";
const char kDict40[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

TEST(RequestChecksum, CoreVectorsFromTheServer) {
  const std::string d40 = kDict40, d36 = d40.substr(0, 36);
  EXPECT_EQ(ChecksumCore(kSid, d40, 0, 0), "018849ecd0");
  EXPECT_EQ(ChecksumCore(kSid, d40, 7, 3), "7cbfa47563");
  // With j = 8 positions 33 to 39 are read; past the end of a 36-byte dict they add nothing.
  EXPECT_EQ(ChecksumCore(kSid, d36, 9, 8), "9a65a7c218");
  EXPECT_EQ(ChecksumCore(kSid, d36, 4, 8), "4cd470a678");
}

TEST(RequestChecksum, CoreShapeForEveryDrawAndDictLength) {
  const std::regex shape("[0-9][0-9a-f]{8}[0-8]");
  for (size_t length = 36; length <= 40; ++length) {
    const std::string dict = std::string(kDict40).substr(0, length);
    for (int i = 0; i < 10; ++i) {
      for (int j = 0; j < 9; ++j) {
        const std::string core = ChecksumCore(kSid, dict, i, j);
        ASSERT_TRUE(std::regex_match(core, shape)) << core;
        EXPECT_EQ(core.front(), '0' + i);
        EXPECT_EQ(core.back(), '0' + j);
      }
    }
  }
  EXPECT_EQ(ChecksumCore(kSid, std::string(kDict40).substr(0, 35), 3, 3), "");
}

TEST(RequestChecksum, FieldForDrawsIncludingShortDictAndNegativeDraws) {
  const std::wstring sid = L"0123456789abcdef0123456789";
  const std::wstring d40 = L"abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  EXPECT_EQ(BuildChecksumFromDraws(d40, sid, 17, 12), "check_sum=" + EncodeField("7cbfa47563", d40, sid));
  EXPECT_EQ(BuildChecksumFromDraws(d40, sid, -3, -12), "check_sum=" + EncodeField("7cbfa47563", d40, sid));
  // A 35-byte dict still sends the field, with the encoding of the empty core.
  const std::wstring d35 = d40.substr(0, 35);
  EXPECT_EQ(BuildChecksumFromDraws(d35, sid, 1, 1), "check_sum=" + EncodeField("", d35, sid));
  const std::string field = BuildChecksum(d40, sid);
  EXPECT_EQ(field.compare(0, 10, "check_sum="), 0);
  EXPECT_GT(field.size(), 10u);
}

TEST(ResponseUnwrap, PermutationThenBase64) {
  // Reversed and swapped, abcdefghijklmn is nmljkihgfecdba, whose base64 is these ten bytes.
  EXPECT_EQ(UnwrapResponse("abcdefghijklmn"), std::string("\x9eic\x92(`}\xe7\x1dm", 10));
}

// The server's transform: swap at positions i mod 7 = 4, then reverse.
std::string AsServerWraps(std::string base64) {
  for (size_t i = 4; i < base64.size(); i += 7) std::swap(base64[i - 1], base64[i]);
  return std::string(base64.rbegin(), base64.rend());
}

TEST(ResponseUnwrap, DecodingStopsAtPaddingOrForeignCharacters) {
  const struct {
    const char* base64;
    const char* decoded;
  } cases[] = {
      {"YWJj", "abc"},       {"YWI=YWJj", "ab"}, {"YWI|YWJj", "ab"},      {"YWJjZ", "abc"},
      {"YWJjZA", "abcd"},    {"YWJjZGU", "abcde"}, {"YW Jj", "a"},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnwrapResponse(AsServerWraps(c.base64)), c.decoded) << c.base64;
  // Plain JSON reversed starts outside the alphabet.
  EXPECT_EQ(UnwrapResponse("{\"head\":{}}"), "");
}

}  // namespace
}  // namespace Vx
