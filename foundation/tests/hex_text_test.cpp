/*
 * Checks the digits through the string form in both character widths, and the raw writer's bounds
 * through marked cells around its output.
 */
#include "foundation/hex_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(HexTextTest, TwoDigitsPerByteHighFirstInTheCaseAsked) {
  const uint8_t digest[16] = {0x44, 0xd8, 0x86, 0x12, 0xfe, 0xa8, 0xa8, 0xf3,
                              0x6d, 0xe8, 0x2e, 0x12, 0x78, 0xab, 0xb0, 0x2f};
  // Zero and full nibbles in either position, plus 9 and a on both sides of the step from digits
  // to letters; a swapped nibble order would turn 0f into f0.
  const uint8_t edges[] = {0x00, 0x0f, 0xf0, 0xff, 0x09, 0xa0};
  const struct {
    const char* name;
    const uint8_t* bytes;
    size_t count;
    Vx::HexCase letters;
    std::string expected;
  } cases[] = {
      {"no bytes", digest, 0, Vx::HexCase::kLower, ""},
      {"digest, lower", digest, 16, Vx::HexCase::kLower, "44d88612fea8a8f36de82e1278abb02f"},
      {"digest, upper", digest, 16, Vx::HexCase::kUpper, "44D88612FEA8A8F36DE82E1278ABB02F"},
      {"nibble edges, lower", edges, sizeof edges, Vx::HexCase::kLower, "000ff0ff09a0"},
      {"nibble edges, upper", edges, sizeof edges, Vx::HexCase::kUpper, "000FF0FF09A0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vx::HexText<char>(c.bytes, c.count, c.letters), c.expected);
    EXPECT_EQ(Vx::HexText<wchar_t>(c.bytes, c.count, c.letters), std::wstring(c.expected.begin(), c.expected.end()));
  }
}

TEST(HexTextTest, WriteHexStopsAfterItsDigitsWithoutATerminator) {
  const uint8_t bytes[2] = {0xab, 0x01};
  wchar_t text[6] = {L'#', L'#', L'#', L'#', L'#', L'#'};
  // Two bytes fill cells 1 to 4, so the returned position is cell 5, and the markers in cells 0
  // and 5 must survive.
  wchar_t* end = Vx::WriteHex(bytes, 2, text + 1);
  EXPECT_EQ(end, text + 5);
  EXPECT_EQ(std::wstring(text, 6), L"#ab01#");
  EXPECT_EQ(Vx::WriteHex(bytes, 0, text), text);
}

}  // namespace
