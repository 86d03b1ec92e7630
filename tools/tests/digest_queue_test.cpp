#include "tools/scan/digest_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"

namespace Vx {
namespace Scan {
namespace {

void Put32(std::vector<unsigned char>* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
void Put64(std::vector<unsigned char>* bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The block of two entries, "ab" (Linux path "/ab", index 7, created 9) and "c" (Linux path
// "/\xff", walk error 2), laid out by hand: header 128 bytes, entries 2 x 40 from 128, results
// 2 x 40 from 208, names from 288, Linux paths from 294.
std::vector<unsigned char> HandLaidBlock() {
  std::vector<unsigned char> bytes(299, 0);
  Put32(&bytes, 0, 0x51445856);
  Put32(&bytes, 4, 2);
  Put32(&bytes, 8, 2);      // entries
  Put32(&bytes, 12, 3);     // name units
  Put64(&bytes, 16, 299);   // block bytes
  Put32(&bytes, 24, 128);
  Put32(&bytes, 28, 208);
  Put32(&bytes, 32, 288);
  Put32(&bytes, 44, 0xFFFFFFFF);  // waiting for nothing
  Put32(&bytes, 48, 5);     // Linux path bytes
  Put32(&bytes, 52, 294);
  for (int slot = 0; slot < 16; ++slot) Put32(&bytes, 64 + 4 * slot, 0xFFFFFFFF);
  Put32(&bytes, 128 + 4, 2);   // "ab": offset 0, 2 units; "/ab" at 0, 3 bytes
  Put64(&bytes, 128 + 8, 7);
  Put64(&bytes, 128 + 16, 9);
  Put32(&bytes, 128 + 32, 3);
  Put32(&bytes, 168 + 0, 2);   // "c": offset 2, 1 unit, walk error 2; "/\xff" at 3, 2 bytes
  Put32(&bytes, 168 + 4, 1);
  Put32(&bytes, 168 + 24, 2);
  Put32(&bytes, 168 + 28, 3);
  Put32(&bytes, 168 + 32, 2);
  bytes[288] = 'a';
  bytes[290] = 'b';
  bytes[292] = 'c';
  bytes[294] = '/';
  bytes[295] = 'a';
  bytes[296] = 'b';
  bytes[297] = '/';
  bytes[298] = 0xFF;
  return bytes;
}

std::vector<WalkEntry> TwoEntries() {
  WalkEntry ab;
  ab.openPath = L"ab";
  ab.linuxPath = "/ab";
  ab.identity.index = 7;
  ab.identity.created = 9;
  WalkEntry c;
  c.openPath = L"c";
  c.linuxPath = "/\xff";
  c.error = 2;
  return {ab, c};
}

VxUniqueHandle MappingOf(const std::vector<unsigned char>& bytes) {
  VxUniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              static_cast<DWORD>(bytes.size()), nullptr));
  if (!mapping.IsValid()) return mapping;
  VxUniqueView view(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0));
  if (view.IsValid()) std::memcpy(view.Get(), bytes.data(), bytes.size());
  return mapping;
}

// What the scan lays out is byte for byte the block its reader processes read.
TEST(DigestQueue, LaysOutTheBlockItsReadersRead) {
  DigestQueue queue;
  ASSERT_TRUE(queue.Build(TwoEntries()));
  ASSERT_TRUE(queue.Shareable());
  VxUniqueView view(::MapViewOfFile(queue.Mapping(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_TRUE(view.IsValid());
  const std::vector<unsigned char> expected = HandLaidBlock();
  const std::vector<unsigned char> actual(static_cast<const unsigned char*>(view.Get()),
                                          static_cast<const unsigned char*>(view.Get()) + expected.size());
  EXPECT_EQ(actual, expected);

  // And a reader attached to that block sees the entries and publishes into the scan's view.
  DigestQueue reader;
  ASSERT_TRUE(reader.Attach(queue.Mapping()));
  ASSERT_EQ(reader.Size(), 2u);
  EXPECT_EQ(reader.OpenPath(0), L"ab");
  EXPECT_EQ(reader.LinuxPath(0), "/ab");
  EXPECT_EQ(reader.Location(1).linuxPath, "/\xff");
  EXPECT_EQ(reader.Listed(0).index, 7u);
  EXPECT_EQ(reader.WalkError(1), 2u);
  EXPECT_EQ(reader.Claim(), 0u);
  EXPECT_EQ(reader.Claim(), 1u);
  EXPECT_EQ(reader.Claim(), 2u);  // none left
  FileDigest digest;
  digest.ok = true;
  digest.size = 5;
  digest.digest[0] = 0xAB;
  queue.WaitFor(1);
  EXPECT_FALSE(reader.Complete(0, digest));  // not the one the scan waits for
  EXPECT_TRUE(reader.Complete(1, digest));
  EXPECT_TRUE(queue.Done(0));
  EXPECT_EQ(queue.Result(1).digest[0], 0xAB);
  EXPECT_EQ(queue.Result(1).size, 5u);
}

// A reader trusts no header it did not check: every field that would take it outside its view
// or outside the name pool makes the block unusable.
TEST(DigestQueue, ReaderRefusesABlockThatDoesNotHold) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"magic", 0, 0x51445857},
      {"version", 4, 1},
      {"more entries than the block holds", 8, 3},
      {"block larger than its parts", 16, 300},
      {"block far beyond the view", 16, 0x7FFF0000},
      {"results overlap the entries", 28, 180},
      {"Linux paths overlap the names", 52, 292},
      {"Linux path pool larger than the block", 48, 6},
      {"name past the pool", 128 + 4, 4},
      {"name offset past the pool", 168, 3},
      {"Linux path past its pool", 128 + 32, 6},
      {"Linux path offset past its pool", 168 + 28, 4},
  };
  {
    VxUniqueHandle good = MappingOf(HandLaidBlock());
    DigestQueue reader;
    EXPECT_TRUE(reader.Attach(good.Get()));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> bytes = HandLaidBlock();
    Put32(&bytes, c.at, c.value);
    VxUniqueHandle mapping = MappingOf(bytes);
    ASSERT_TRUE(mapping.IsValid());
    DigestQueue reader;
    EXPECT_FALSE(reader.Attach(mapping.Get()));
  }
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
