// The two packed records that cross module boundaries, checked against bytes laid out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cloud/nd_cloud_query.h"
#include "hub/scan_item.h"

namespace {

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutName(std::vector<uint8_t>& bytes, size_t offset, const char* ascii) {
  for (size_t i = 0; ascii[i]; ++i) {
    bytes[offset + 2 * i] = static_cast<uint8_t>(ascii[i]);
    bytes[offset + 2 * i + 1] = 0;
  }
}

TEST(RecordLayoutTest, ScanItemMatchesItsPublishedBytes) {
  std::vector<uint8_t> bytes(2 * 232, 0);
  const size_t second = 232;  // the array stride
  PutU32(bytes, second + 0, 0x11223344);
  PutU32(bytes, second + 4, 0x55667788);
  PutU32(bytes, second + 8, 0x99AABBCC);
  for (int i = 0; i < 16; ++i) bytes[second + 12 + i] = static_cast<uint8_t>(0xA0 + i);
  PutU32(bytes, second + 28, 3);
  PutU32(bytes, second + 32, 4);
  PutU32(bytes, second + 36, 6);
  PutName(bytes, second + 40, "Nd.Name");
  PutName(bytes, second + 104, "Qm.Name");
  PutName(bytes, second + 168, "Qh.Name");

  Vx::ScanItem items[2];
  ASSERT_EQ(sizeof(items), bytes.size());
  std::memcpy(items, bytes.data(), bytes.size());
  const Vx::ScanItem& item = items[1];
  EXPECT_EQ(item.userData0, 0x11223344u);
  EXPECT_EQ(item.userData1, 0x55667788u);
  EXPECT_EQ(item.userData2, 0x99AABBCCu);
  EXPECT_EQ(item.digest[0], 0xA0);
  EXPECT_EQ(item.digest[15], 0xAF);
  EXPECT_EQ(item.ndVerdict, 3u);
  EXPECT_EQ(item.qmVerdict, 4u);
  EXPECT_EQ(item.qhVerdict, 6u);
  wchar_t name[32];
  std::memcpy(name, reinterpret_cast<const uint8_t*>(&item) + 40, sizeof(name));
  EXPECT_STREQ(name, L"Nd.Name");
  std::memcpy(name, reinterpret_cast<const uint8_t*>(&item) + 104, sizeof(name));
  EXPECT_STREQ(name, L"Qm.Name");
  std::memcpy(name, reinterpret_cast<const uint8_t*>(&item) + 168, sizeof(name));
  EXPECT_STREQ(name, L"Qh.Name");
  EXPECT_EQ(items[0].userData0, 0u);
}

TEST(RecordLayoutTest, NdCloudQueryItemMatchesItsPublishedBytes) {
  // Two records at the 105-byte stride: the second starts at an odd address inside the array.
  std::vector<uint8_t> bytes(2 * 105, 0);
  const size_t second = 105;
  PutU32(bytes, second + 0, 105);
  PutU32(bytes, second + 4, 7);
  PutU32(bytes, second + 8, 8);
  PutU32(bytes, second + 12, 9);
  for (int i = 0; i < 16; ++i) bytes[second + 16 + i] = static_cast<uint8_t>(i + 1);
  bytes[second + 32] = 4;
  PutName(bytes, second + 33, "Cloud.Name");
  for (int i = 0; i < 8; ++i) bytes[second + 97 + i] = 0xEE;

  Vx::NdCloudQueryItem records[2];
  ASSERT_EQ(sizeof(records), bytes.size());
  std::memcpy(records, bytes.data(), bytes.size());
  const Vx::NdCloudQueryItem& record = records[1];
  EXPECT_EQ(record.size, 105u);
  EXPECT_EQ(record.userData0, 7u);
  EXPECT_EQ(record.userData1, 8u);
  EXPECT_EQ(record.userData2, 9u);
  EXPECT_EQ(record.digest[0], 1);
  EXPECT_EQ(record.digest[15], 16);
  EXPECT_EQ(record.verdict, 4);
  wchar_t name[32];
  std::memcpy(name, reinterpret_cast<const uint8_t*>(&record) + 33, sizeof(name));
  EXPECT_STREQ(name, L"Cloud.Name");
  EXPECT_EQ(record.reserved[0], 0xEE);
  EXPECT_EQ(record.reserved[7], 0xEE);
}

}  // namespace
