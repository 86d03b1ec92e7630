/*
 * Checks the three translation steps between channel requests, scan items and channel results by
 * comparing whole records as raw bytes. Each test fills its output with 0xCC, runs one
 * translation, and compares it with an expected vector that starts as zeros and gets only the
 * fields that should be set. A byte the translation forgets to write therefore fails the test just
 * as a wrong value does. The helpers build recognisable inputs from a tag, so swapped fields or
 * records show up as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/batch_translation.h"

namespace {

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Writes the value low byte first, so 0x1234 at offset 0 becomes 34 12 00 00. There is no bounds
// check: at + 3 must lie inside the vector.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

Vx::ChannelRequest RequestWithReservedNoise(uint32_t tag) {
  Vx::ChannelRequest request;
  std::memset(&request, 0xEE, sizeof(request));  // reserved bytes 12..19 carry noise
  request.userData0 = tag;
  request.userData1 = tag + 1;
  request.userData2 = tag + 2;
  // The cast keeps the low byte only: tag 0x1234 gives digest bytes 0x34 to 0x43.
  for (int i = 0; i < 16; ++i) request.digest[i] = static_cast<uint8_t>(tag + i);
  return request;
}

TEST(FillScanItems, LaysItemsOutByteForByteWithoutReservedBytes) {
  const Vx::ChannelRequest requests[2] = {RequestWithReservedNoise(0x10), RequestWithReservedNoise(0x80)};
  Vx::ScanItem items[2];
  std::memset(items, 0xCC, sizeof(items));  // nothing of what was there before may survive
  Vx::FillScanItems(requests, items, 2);
  for (int n = 0; n < 2; ++n) {
    const uint32_t tag = n == 0 ? 0x10 : 0x80;
    std::vector<uint8_t> expected(232, 0);
    Put32(expected, 0, tag);
    Put32(expected, 4, tag + 1);
    Put32(expected, 8, tag + 2);
    // The digest moves forward: it follows the eight reserved bytes in the request, but starts
    // right after the three caller words in the item.
    for (int i = 0; i < 16; ++i) expected[12 + i] = static_cast<uint8_t>(tag + i);
    Put32(expected, 28, 1);
    Put32(expected, 32, 1);
    Put32(expected, 36, 1);
    EXPECT_EQ(Bytes(&items[n], 232), expected) << "item " << n;
  }
}

Vx::ScanItem AnsweredItem(uint32_t tag) {
  Vx::ScanItem item;
  std::memset(&item, 0, sizeof(item));
  item.userData0 = tag;
  item.userData1 = 0x55555555;
  item.ndVerdict = 3;
  item.qmVerdict = 4;
  item.qhVerdict = 6;
  // Fills 31 of the 32 units, so the zero from the memset remains as each name's terminator.
  for (int i = 0; i < 31; ++i) {
    item.ndThreatName[i] = static_cast<wchar_t>(L'a' + i % 26);
    item.qmThreatName[i] = static_cast<wchar_t>(L'A' + i % 26);
    item.qhThreatName[i] = static_cast<wchar_t>(L'0' + i % 10);
  }
  return item;
}

TEST(FillResultsFromItems, CopiesVerdictsAndNamesWhenTheEngineAnswered) {
  const Vx::ScanItem item = AnsweredItem(0xCAFE);
  Vx::ChannelResult result;
  std::memset(&result, 0xCC, sizeof(result));
  Vx::FillResultsFromItems(&item, &result, 1, true, Vx::ENGINE_ND);  // the flags do not matter
  std::vector<uint8_t> expected(208, 0);
  Put32(expected, 0, 0xCAFE);
  const std::vector<uint8_t> itemBytes = Bytes(&item, 232);
  // Item bytes 28..39 land at 4..15 and bytes 40..231 at 16..207, because a result carries neither
  // the digest nor the second and third caller words.
  std::memcpy(&expected[4], &itemBytes[28], 12);    // three verdicts
  std::memcpy(&expected[16], &itemBytes[40], 192);  // three names
  EXPECT_EQ(Bytes(&result, 208), expected);
}

TEST(FillResultsFromItems, AFalseAnswerIsNoAnswerFromEverySelectedEngineWhateverTheItemsHold) {
  // Verdicts nd, qm, qh at result offsets 4, 8, 12: 0 for a selected engine, 1 for one not asked.
  const struct {
    uint32_t flags;
    uint32_t nd, qm, qh;
  } cases[] = {
      {Vx::ENGINE_ND | Vx::ENGINE_QM | Vx::ENGINE_QH, 0, 0, 0},
      {Vx::ENGINE_ND, 0, 1, 1},
      {Vx::ENGINE_QM, 1, 0, 1},
      {Vx::ENGINE_QH | Vx::ENGINE_ND, 0, 1, 0},
      {0xFFFFFFF8u | Vx::ENGINE_QM, 1, 0, 1},  // other bits select nothing
  };
  for (const auto& c : cases) {
    // Both items hold nonzero verdicts and full names, so the zeros expected below prove that
    // neither is copied after a false answer.
    const Vx::ScanItem items[2] = {AnsweredItem(7), AnsweredItem(9)};
    Vx::ChannelResult results[2];
    std::memset(results, 0xCC, sizeof(results));
    Vx::FillResultsFromItems(items, results, 2, false, c.flags);
    for (int n = 0; n < 2; ++n) {
      std::vector<uint8_t> expected(208, 0);
      Put32(expected, 0, n == 0 ? 7 : 9);
      Put32(expected, 4, c.nd);
      Put32(expected, 8, c.qm);
      Put32(expected, 12, c.qh);
      EXPECT_EQ(Bytes(&results[n], 208), expected) << "flags " << std::hex << c.flags << ", result " << n;
    }
  }
}

// No engine flags are passed here, so all three verdicts become 1 and the names stay empty.
TEST(FillDefaultResults, KeepsTheRequestTagAndPresetsVerdicts) {
  const Vx::ChannelRequest request = RequestWithReservedNoise(0x1234);
  Vx::ChannelResult result;
  std::memset(&result, 0xCC, sizeof(result));
  Vx::FillDefaultResults(&request, &result, 1);
  std::vector<uint8_t> expected(208, 0);
  Put32(expected, 0, 0x1234);
  Put32(expected, 4, 1);
  Put32(expected, 8, 1);
  Put32(expected, 12, 1);
  EXPECT_EQ(Bytes(&result, 208), expected);
}

}  // namespace
