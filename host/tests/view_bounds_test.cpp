#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/scoped_handle.h"
#include "host/view_bounds.h"

namespace {

TEST(VxViewBounds, FitsNeverWrapsAround) {
  const Vx::VxViewBounds bounds(0x2000, 0x155);
  struct Case {
    uint64_t offset, size;
    bool fits;
  } cases[] = {
      {0, 0x2000, true},          {0x2000 - 36, 36, true}, {0x2000 - 35, 36, false},
      {0x2000, 0, true},          {0x2001, 0, false},      {0xFFFFFFFFull, 36, false},
      {0xFFFFFFFFFFFFFFF0ull, 36, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bounds.Fits(c.offset, c.size), c.fits) << c.offset << "+" << c.size;
  }
}

TEST(VxViewBounds, UsableResultSlotsStayBehindTheHeaderAndInsideTheView) {
  const Vx::VxViewBounds bounds(0x1000, 0x200);
  struct Case {
    uint64_t offset, capacity, slots;
  } cases[] = {
      {0x200, 2, 2},                 // right behind the header
      {0x1FF, 2, 0},                 // one byte into the header
      {0x0, 5, 0},                   // over the magic
      {0x1000 - 208, 5, 1},          // only one record left before the end
      {0x1000 - 207, 5, 0},
      {0x1000, 5, 0},
      {0xFFFFFF00, 2, 0},            // far beyond; no 32-bit wrap brings it back
      {0x200, 0xFFFFFFFF, (0x1000 - 0x200) / 208},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bounds.UsableResultSlots(c.offset, c.capacity, 208), c.slots) << std::hex << c.offset;
  }
}

TEST(CopyBoundedWideString, CopiesFromOddOffsetsAndRefusesUnterminatedText) {
  // "ab" at an odd offset, then a field with no terminator within its bound.
  std::vector<uint8_t> bytes = {0xFF, 'a', 0, 'b', 0, 0, 0, 'x', 0, 'y', 0, 'z', 0};
  wchar_t target[4];
  size_t chars = 99;
  ASSERT_TRUE(Vx::CopyBoundedWideString(bytes.data() + 1, 6, target, 4, &chars));
  EXPECT_EQ(std::wstring(target), L"ab");
  EXPECT_EQ(chars, 2u);

  // Terminator lies past the readable bytes.
  EXPECT_FALSE(Vx::CopyBoundedWideString(bytes.data() + 1, 4, target, 4, &chars));
  EXPECT_EQ(target[0], L'\0');
  // Terminator lies past what the target holds.
  EXPECT_FALSE(Vx::CopyBoundedWideString(bytes.data() + 7, 6, target, 2, &chars));
  EXPECT_EQ(target[0], L'\0');
  // Exactly fitting: one character and its terminator in a target of two.
  const uint8_t one[] = {'q', 0, 0, 0};
  ASSERT_TRUE(Vx::CopyBoundedWideString(one, sizeof(one), target, 2, &chars));
  EXPECT_EQ(std::wstring(target), L"q");
}

TEST(VxViewBounds, QueryViewSizeCoversTheWholeMappedView) {
  Vx::VxUniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3 * 4096, nullptr));
  ASSERT_TRUE(mapping.IsValid());
  Vx::VxUniqueView view(::MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(view.IsValid());
  EXPECT_EQ(Vx::VxViewBounds::QueryViewSize(view.Get()), 3u * 4096u);
  EXPECT_EQ(Vx::VxViewBounds::QueryViewSize(nullptr), 0u);
}

}  // namespace
