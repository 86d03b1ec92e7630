#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/md5.h"

namespace {

struct Md5Case {
  std::string message;
  const wchar_t* hex;
};

// The test suite of RFC 1321, appendix A.5.
TEST(Md5, FollowsRfc1321ThroughCryptdll) {
  const Md5Case cases[] = {
      {"", L"D41D8CD98F00B204E9800998ECF8427E"},
      {"a", L"0CC175B9C0F1B6A831C399E269772661"},
      {"abc", L"900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", L"F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", L"C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       L"D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       L"57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  ASSERT_TRUE(Vx::VxMd5Api::Get().IsLoaded());
  for (const Md5Case& c : cases) {
    std::wstring hex;
    Vx::Md5Hex(hex, c.message.data(), static_cast<uint32_t>(c.message.size()));
    EXPECT_EQ(hex, c.hex) << c.message;
  }
}

TEST(Md5, HexAndDigestAgree) {
  uint8_t digest[16] = {};
  std::wstring hex;
  Vx::Md5HexAndDigest(hex, "abc", 3, digest);
  const uint8_t expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(std::memcmp(digest, expected, 16), 0);
  EXPECT_EQ(hex, L"900150983CD24FB0D6963F7D28E17F72");
  uint8_t again[16] = {};
  ASSERT_TRUE(Vx::Md5("abc", 3, again));
  EXPECT_EQ(std::memcmp(again, expected, 16), 0);
}

TEST(Md5, StreamOverPiecesEqualsOneDigestOfTheWhole) {
  const std::string text = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  // Cuts inside and across the 64-byte blocks the digest works in, and empty pieces.
  const std::vector<std::vector<size_t>> cuts = {{}, {0}, {1}, {63}, {64}, {65}, {10, 10, 70}, {3, 64, 64, 80}};
  for (const std::vector<size_t>& at : cuts) {
    Vx::VxMd5Stream stream;
    size_t from = 0;
    for (const size_t to : at) {
      stream.Update(text.data() + from, to - from);
      from = to;
    }
    stream.Update(text.data() + from, text.size() - from);
    uint8_t digest[16] = {};
    ASSERT_TRUE(stream.Finish(digest));
    EXPECT_EQ(Vx::BytesToHex(digest), L"57EDF4A22BE3C955AC49DA2E2107B67A") << at.size() << " cuts";
  }
}

TEST(Md5, HashesOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::wstring> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      for (int round = 0; round < 50; ++round) Vx::Md5Hex(results[i], "message digest", 14);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::wstring& hex : results) EXPECT_EQ(hex, L"F96B697D7CB7938D525A2F31AAF161D0");
}

TEST(BytesToHex, RendersUpperCaseInByteOrder) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(Vx::BytesToHex(bytes), L"000102030405060708090A0B0C0D0E0F");
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
  EXPECT_EQ(Vx::BytesToHex(bytes), L"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF");
}

TEST(VxMd5Context, MatchesTheLayoutTheLibraryUses) {
  // Bit count 0x11223344 0x55667788, state words 1..4, input bytes 0xA0 + i, digest bytes 0xD0 + i,
  // all little-endian, as the library lays them out.
  uint8_t raw[104];
  const uint8_t head[24] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 1, 0, 0, 0,
                            2,    0,    0,    0,    3,    0,    0,    0,    4, 0, 0, 0};
  std::memcpy(raw, head, sizeof head);
  for (int i = 0; i < 64; ++i) raw[24 + i] = static_cast<uint8_t>(0xA0 + i);
  for (int i = 0; i < 16; ++i) raw[88 + i] = static_cast<uint8_t>(0xD0 + i);
  Vx::VxMd5Context context;
  std::memcpy(&context, raw, sizeof raw);
  EXPECT_EQ(context.bitCount[0], 0x11223344u);
  EXPECT_EQ(context.bitCount[1], 0x55667788u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(context.state[i], static_cast<uint32_t>(i + 1));
  EXPECT_EQ(context.input[0], 0xA0);
  EXPECT_EQ(context.input[63], 0xA0 + 63);
  EXPECT_EQ(context.digest[0], 0xD0);
  EXPECT_EQ(context.digest[15], 0xDF);
}

}  // namespace
