/*
 * Checks how a growable byte buffer manages capacity and size, which it tracks separately.
 * Reallocate sets the capacity exactly, Reserve only raises it, and SetSize moves the size within
 * it. Each test builds its own buffer, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cloud/text/buffer.h"

namespace {

using Vx::VxDynamicBuffer;

struct GrowthCase {
  uint32_t capacity;
  uint32_t request;
  uint32_t expected;
};

// Every request here exceeds the capacity, so each row forces growth to the larger of request and
// stepped capacity. From 65 the quarter is 16 in whole numbers, giving 81; from 10 the step
// reaches only 26, so a request for 200 gets exactly 200.
TEST(VxBuffer, ReserveGrowsByTheStepRule) {
  const GrowthCase cases[] = {
      {0, 1, 4},      {4, 5, 8},      {8, 9, 12},     // step 4 up to capacity 8
      {9, 10, 25},    {10, 11, 26},   {64, 65, 80},   // step 16 from 9 to 64
      {65, 66, 81},   {100, 101, 125},                // a quarter above 64
      {0, 100, 100},  {10, 200, 200}, {100, 1000, 1000},  // a larger request wins over the step
  };
  for (const GrowthCase& c : cases) {
    VxDynamicBuffer<char> buffer;
    buffer.Reallocate(c.capacity);
    buffer.Reserve(c.request);
    EXPECT_EQ(buffer.Capacity(), c.expected) << "capacity " << c.capacity << ", n " << c.request;
  }
}

TEST(VxBuffer, ReserveWithinCapacityKeepsTheBlock) {
  VxDynamicBuffer<char> buffer;
  buffer.Reserve(20);
  char* block = buffer.Data();
  buffer.Reserve(20);
  buffer.Reserve(3);
  // An unchanged address shows that pointers taken from Data() survive a Reserve that already
  // fits.
  EXPECT_EQ(buffer.Data(), block);
  EXPECT_EQ(buffer.Capacity(), 20u);
}

TEST(VxBuffer, StartsEmptyAndEmptyFreesTheBlock) {
  VxDynamicBuffer<char> buffer;
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_EQ(buffer.Size(), 0u);
  buffer.Reserve(10);
  buffer.SetSize(5);
  buffer.Empty();
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(VxBuffer, ReallocateKeepsTheLeadingBytes) {
  VxDynamicBuffer<char> buffer;
  buffer.Reallocate(6);
  std::memcpy(buffer.Data(), "abcdef", 6);
  buffer.SetSize(6);
  buffer.Reallocate(10);
  EXPECT_EQ(std::memcmp(buffer.Data(), "abcdef", 6), 0);
  EXPECT_EQ(buffer.Size(), 6u);
  buffer.Reallocate(3);
  EXPECT_EQ(std::memcmp(buffer.Data(), "abc", 3), 0);
}

TEST(VxBuffer, ShrinkingClampsTheSizeToTheNewCapacity) {
  VxDynamicBuffer<char> buffer;
  buffer.Reallocate(16);
  buffer.SetSize(16);
  buffer.Reallocate(4);
  EXPECT_EQ(buffer.Capacity(), 4u);
  EXPECT_EQ(buffer.Size(), 4u);
  // A capacity of zero releases the block, so Data() is null again, as in a new buffer.
  buffer.Reallocate(0);
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Size(), 0u);
}

TEST(VxBuffer, SetSizeNeverExceedsCapacity) {
  VxDynamicBuffer<char> buffer;
  // With no block the capacity is 0, so the size is clamped to 0.
  buffer.SetSize(3);
  EXPECT_EQ(buffer.Size(), 0u);
  buffer.Reserve(8);
  buffer.SetSize(100);
  EXPECT_EQ(buffer.Size(), 8u);
  buffer.SetSize(2);
  EXPECT_EQ(buffer.Size(), 2u);
}

}  // namespace
