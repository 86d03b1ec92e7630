// The channel's records and the engine hub's scan items as bytes laid out by hand, read and written
// through the host's own translation the way the channel uses it: request records read in place
// from the request area (at any offset the controller chose, so possibly unaligned), items handed
// over as the engine hub's 232-byte array, results written into the result area in place.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/batch_translation.h"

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

// An area of the mapping: the records start `offset` bytes in, the rest is noise the host must
// leave alone.
constexpr size_t kOddOffset = 0x155 + 7;

TEST(ChannelLayout, RequestRecordsLaidOutByHandBecomeTheHubsItemsByteForByte) {
  // Two 36-byte records as a controller in another language writes them: three caller words,
  // eight reserved bytes, the digest.
  std::vector<uint8_t> area(kOddOffset + 2 * 36 + 16, 0x5A);
  for (int r = 0; r < 2; ++r) {
    const size_t at = kOddOffset + 36 * r;
    Put32(area, at + 0, 0xA0A1A2A3 + r);
    Put32(area, at + 4, 0xB0B1B2B3 + r);
    Put32(area, at + 8, 0xC0C1C2C3 + r);
    for (int i = 0; i < 8; ++i) area[at + 12 + i] = 0xEE;
    for (int i = 0; i < 16; ++i) area[at + 20 + i] = static_cast<uint8_t>(0x10 * r + i);
  }
  const std::vector<uint8_t> areaBefore = area;

  std::vector<uint8_t> items(2 * 232, 0xCC);
  Vx::FillScanItems(reinterpret_cast<const Vx::ChannelRequest*>(area.data() + kOddOffset),
                    reinterpret_cast<Vx::ScanItem*>(items.data()), 2);

  // The two 232-byte items the engine hub reads: words, digest, three verdicts preset to 1, three
  // empty 32-unit names; nothing of the reserved bytes.
  std::vector<uint8_t> expected(2 * 232, 0);
  for (int r = 0; r < 2; ++r) {
    const size_t at = 232 * r;
    Put32(expected, at + 0, 0xA0A1A2A3 + r);
    Put32(expected, at + 4, 0xB0B1B2B3 + r);
    Put32(expected, at + 8, 0xC0C1C2C3 + r);
    for (int i = 0; i < 16; ++i) expected[at + 12 + i] = static_cast<uint8_t>(0x10 * r + i);
    Put32(expected, at + 28, 1);
    Put32(expected, at + 32, 1);
    Put32(expected, at + 36, 1);
  }
  EXPECT_EQ(items, expected);
  EXPECT_EQ(area, areaBefore);
}

TEST(ChannelLayout, ItemsLaidOutByHandBecomeResultRecordsInPlaceByteForByte) {
  // Two items as the engine hub leaves them: caller words, digest, verdicts and names.
  std::vector<uint8_t> items(2 * 232, 0);
  const char* names[2][3] = {{"Nd.One", "Qm.One", "Qh.One"}, {"Nd.Two", "Qm.Two", "Qh.Two.Thirty.One.Units.Long.xx"}};
  for (int r = 0; r < 2; ++r) {
    const size_t at = 232 * r;
    Put32(items, at + 0, 0x11110000 + r);
    Put32(items, at + 4, 0x22220000 + r);
    Put32(items, at + 8, 0x33330000 + r);
    for (int i = 0; i < 16; ++i) items[at + 12 + i] = 0x77;
    Put32(items, at + 28, 3 + r);
    Put32(items, at + 32, 4 + r);
    Put32(items, at + 36, 5 + r);
    PutWide(items, at + 40, names[r][0]);
    PutWide(items, at + 104, names[r][1]);
    PutWide(items, at + 168, names[r][2]);
  }

  // The result area inside a larger mapping: 208-byte records at the controller's offset.
  std::vector<uint8_t> area(kOddOffset + 2 * 208 + 16, 0x5A);
  Vx::FillResultsFromItems(reinterpret_cast<const Vx::ScanItem*>(items.data()),
                           reinterpret_cast<Vx::ChannelResult*>(area.data() + kOddOffset), 2, true, 0x7);

  std::vector<uint8_t> expected(kOddOffset + 2 * 208 + 16, 0x5A);
  for (int r = 0; r < 2; ++r) {
    const size_t at = kOddOffset + 208 * r;
    std::fill(expected.begin() + at, expected.begin() + at + 208, 0);
    Put32(expected, at + 0, 0x11110000 + r);  // userData0 only: the other words stay with the controller
    Put32(expected, at + 4, 3 + r);
    Put32(expected, at + 8, 4 + r);
    Put32(expected, at + 12, 5 + r);
    PutWide(expected, at + 16, names[r][0]);
    PutWide(expected, at + 80, names[r][1]);
    PutWide(expected, at + 144, names[r][2]);
  }
  EXPECT_EQ(area, expected);
}

}  // namespace
