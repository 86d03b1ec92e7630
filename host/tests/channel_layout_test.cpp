#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/channel_layout.h"

namespace {

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutWide(std::vector<uint8_t>& bytes, size_t at, const char* ascii) {
  for (size_t i = 0; ascii[i]; ++i) {
    bytes[at + 2 * i] = static_cast<uint8_t>(ascii[i]);
    bytes[at + 2 * i + 1] = 0;
  }
}

// A header as a controller written in another language would lay it out: every field put at its
// published offset, byte by byte, little-endian.
TEST(ChannelLayout, HeaderReadsFieldsFromHandLaidBytes) {
  std::vector<uint8_t> bytes(0x200, 0);
  Put32(bytes, 0x00, 0x3D5);
  Put32(bytes, 0x04, 0x11223344);
  bytes[0x08] = 0x5A;
  Put32(bytes, 0x09, 0x01020304);
  Put32(bytes, 0x0D, 0xA1A2A3A4);
  Put32(bytes, 0x11, 0xB1B2B3B4);
  Put32(bytes, 0x15, 0x00000007);
  Put32(bytes, 0x19, 0x00001000);
  Put32(bytes, 0x1D, 0x00000003);
  Put32(bytes, 0x21, 36);
  Put32(bytes, 0x25, 0x00002000);
  Put32(bytes, 0x29, 0x00000002);
  Put32(bytes, 0x2D, 208);
  Put32(bytes, 0x31, 0x00001FFF);
  PutWide(bytes, 0x35, "req");
  PutWide(bytes, 0x95, "res");
  PutWide(bytes, 0xF5, "mtx");

  Vx::ChannelHeader header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  EXPECT_EQ(header.magic, Vx::kChannelMagic);
  EXPECT_EQ(header.controllerPid, 0x11223344u);
  EXPECT_EQ(header.stopFlag, 0x5A);
  EXPECT_EQ(header.resultCapacity, 0x01020304u);
  EXPECT_EQ(header.hostState, 0xA1A2A3A4u);
  EXPECT_EQ(header.errorCode, 0xB1B2B3B4u);
  EXPECT_EQ(header.engineFlags, 7u);
  EXPECT_EQ(header.requestOffset, 0x1000u);
  EXPECT_EQ(header.requestCount, 3u);
  EXPECT_EQ(header.requestRecordSize, 36u);
  EXPECT_EQ(header.resultOffset, 0x2000u);
  EXPECT_EQ(header.resultCount, 2u);
  EXPECT_EQ(header.resultRecordSize, 208u);
  EXPECT_EQ(header.requestLimit, 0x1FFFu);
  EXPECT_EQ(std::wstring(header.requestEventName), L"req");
  EXPECT_EQ(std::wstring(header.resultEventName), L"res");
  EXPECT_EQ(std::wstring(header.mutexName), L"mtx");
}

TEST(ChannelLayout, RequestAndResultRecordsMatchHandLaidBytes) {
  std::vector<uint8_t> request(36, 0);
  Put32(request, 0, 0xAABBCCDD);
  Put32(request, 4, 0x01010101);
  Put32(request, 8, 0x02020202);
  for (int i = 12; i < 20; ++i) request[i] = 0xEE;
  for (int i = 0; i < 16; ++i) request[20 + i] = static_cast<uint8_t>(0x40 + i);
  Vx::ChannelRequest parsed;
  std::memcpy(&parsed, request.data(), sizeof(parsed));
  EXPECT_EQ(parsed.userData0, 0xAABBCCDDu);
  EXPECT_EQ(parsed.userData1, 0x01010101u);
  EXPECT_EQ(parsed.userData2, 0x02020202u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(parsed.digest[i], 0x40 + i);

  Vx::ChannelResult result{};
  result.userData0 = 0x10203040;
  result.ndVerdict = 3;
  result.qmVerdict = 4;
  result.qhVerdict = 5;
  result.ndThreatName[0] = L'N';
  result.qmThreatName[0] = L'Q';
  result.qhThreatName[31] = L'H';
  std::vector<uint8_t> bytes(208);
  std::memcpy(bytes.data(), &result, 208);
  std::vector<uint8_t> expected(208, 0);
  Put32(expected, 0, 0x10203040);
  Put32(expected, 4, 3);
  Put32(expected, 8, 4);
  Put32(expected, 12, 5);
  expected[16] = 'N';
  expected[80] = 'Q';
  expected[144 + 62] = 'H';
  EXPECT_EQ(bytes, expected);
}

}  // namespace
