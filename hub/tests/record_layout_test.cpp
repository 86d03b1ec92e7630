// The two packed records between the host, the engine hub and the cloud client, against bytes laid
// out by hand: the hub's scan items and the 105-byte cloud records its own-cloud adapter builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/nd_cloud_contract.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/query_context.h"
#include "hub/scan_item.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/hex_text.h"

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

  Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
  // Verdict byte 3 is the server's level "2": the hub's 5.
  ASSERT_TRUE(folder.WriteScript("answer " + Vx::Testing::HexText(firstDigest) + " 3 Nd.Hand\n"));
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

  // The 105-byte records the adapter handed to the cloud client, as the stand-in read them at the
  // published offsets: size, the item's three words (in decimal), its digest, verdict 0, a zeroed
  // name and zeroed reserved bytes.
  std::vector<std::string> records;
  for (const std::string& line : folder.ReadLog()) {
    if (line.rfind("record ", 0) == 0) records.push_back(line);
  }
  uint8_t secondDigest[16];
  for (int i = 0; i < 16; ++i) secondDigest[i] = static_cast<uint8_t>(0xB0 + i);
  EXPECT_EQ(records, (std::vector<std::string>{
                         "record 0 105 287454020 1432778632 2578103244 " + Vx::Testing::HexText(firstDigest) + " 0 1 1",
                         "record 1 105 287454021 1432778632 2578103244 " + Vx::Testing::HexText(secondDigest) + " 0 1 1"}));
}

}  // namespace
