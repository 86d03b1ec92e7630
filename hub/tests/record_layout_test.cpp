// The two packed records that cross module boundaries, against bytes laid out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/nd_cloud_query.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/query_context.h"
#include "hub/scan_item.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"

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

// Items laid out by hand, answered by the real own-cloud adapter over the stand-in Nubrel.dll: the
// adapter reads each item's words and digest where the bytes put them and writes only the own
// cloud's verdict and name, at their published offsets; the other engines' fields stay as they were.
TEST(RecordLayoutTest, ScanItemsLaidOutByHandAreReadAndWrittenByTheOwnCloudAdapter) {
  std::vector<uint8_t> bytes(2 * 232, 0);
  for (int r = 0; r < 2; ++r) {
    const size_t at = 232 * r;  // the array stride
    PutU32(bytes, at + 0, 0x11223344 + r);
    PutU32(bytes, at + 4, 0x55667788);
    PutU32(bytes, at + 8, 0x99AABBCC);
    for (int i = 0; i < 16; ++i) bytes[at + 12 + i] = static_cast<uint8_t>(0xA0 + 0x10 * r + i);
    PutU32(bytes, at + 28, 1);
    PutU32(bytes, at + 32, 4);
    PutU32(bytes, at + 36, 6);
    PutName(bytes, at + 40, "Stale.Nd.Name");
    PutName(bytes, at + 104, "Qm.Name");
    PutName(bytes, at + 168, "Qh.Name");
  }
  uint8_t firstDigest[16];
  for (int i = 0; i < 16; ++i) firstDigest[i] = static_cast<uint8_t>(0xA0 + i);

  VxStandIn::Folder folder(VxStandIn::Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
  // Verdict byte 3 is the server's level "2": the hub's 5.
  ASSERT_TRUE(folder.WriteScript("answer " + VxStandIn::DigestHex(firstDigest) + " 3 Nd.Hand\n"));
  {
    Vx::VxQueryContext context([](uint32_t) { return Vx::CreateNdCloudQuery(); });
    ASSERT_TRUE(context.Initialize(folder.Directory(), Vx::ENGINE_ND));
    EXPECT_TRUE(context.FanOut(reinterpret_cast<Vx::ScanItem*>(bytes.data()), 2));
  }

  std::vector<uint8_t> expected(2 * 232, 0);
  for (int r = 0; r < 2; ++r) {
    const size_t at = 232 * r;
    PutU32(expected, at + 0, 0x11223344 + r);
    PutU32(expected, at + 4, 0x55667788);
    PutU32(expected, at + 8, 0x99AABBCC);
    for (int i = 0; i < 16; ++i) expected[at + 12 + i] = static_cast<uint8_t>(0xA0 + 0x10 * r + i);
    PutU32(expected, at + 28, r == 0 ? 5 : 1);  // the unanswered item: no verdict
    PutU32(expected, at + 32, 4);
    PutU32(expected, at + 36, 6);
    if (r == 0) PutName(expected, at + 40, "Nd.Hand");  // the stale name is cleared in full
    PutName(expected, at + 104, "Qm.Name");
    PutName(expected, at + 168, "Qh.Name");
  }
  EXPECT_EQ(bytes, expected);

  // The records the adapter handed to the cloud client carried each item's words and digest.
  std::vector<std::string> records;
  for (const std::string& line : folder.ReadLog()) {
    if (line.rfind("record ", 0) == 0) records.push_back(line);
  }
  ASSERT_EQ(records.size(), 2u);
  // size 105, then 0x11223344, 0x55667788, 0x99AABBCC in decimal
  EXPECT_EQ(records[0].rfind("record 0 105 287454020 1432778632 2578103244 ", 0), 0u) << records[0];
  EXPECT_NE(records[0].find(VxStandIn::DigestHex(firstDigest)), std::string::npos);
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
