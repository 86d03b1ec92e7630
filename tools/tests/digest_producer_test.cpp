#include "tools/scan/digest_producer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support/clock.h"
#include "tools/tests/scan_test_files.h"
#include "tools/scan/file_walker.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

constexpr double kBoundSeconds = 60;

std::string Hex(const std::string& bytes) {
  uint8_t digest[16];
  EXPECT_TRUE(DigestBytes(bytes.data(), bytes.size(), digest));
  return DigestToHex(digest);
}

// The readers work through the list on their own, ahead of the consumer: once they are done the
// files can be gone and every digest is still there, each on its own index, walk errors kept.
TEST(DigestProducer, ReadsAheadOfTheConsumerInListOrder) {
  ScratchFolder folder;
  std::vector<std::string> contents;
  for (int i = 0; i < 40; ++i) {
    contents.push_back(std::string(static_cast<size_t>(i) * 3001, static_cast<char>('a' + i % 26)) + std::to_string(i));
    folder.Write(L"f" + std::to_wstring(100 + i), contents.back());
  }
  std::vector<WalkEntry> entries = CollectFiles({folder.Path(), folder.Sub(L"missing")});
  ASSERT_EQ(entries.size(), contents.size() + 1);
  uint64_t total = 0;
  for (const std::string& c : contents) total += c.size();

  DigestProducer producer(std::move(entries), 2);
  ASSERT_TRUE(producer.Start());
  const double start = Vx::Testing::NowSeconds();
  while (producer.BytesDone() < total && Vx::Testing::NowSeconds() - start < kBoundSeconds) ::Sleep(5);
  ASSERT_EQ(producer.BytesDone(), total);
  // Wait for the walk error's entry too, then take the files away.
  const FileDigest missing = producer.Take(contents.size(), 50, nullptr);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(::DeleteFileW(folder.Sub(L"f" + std::to_wstring(100 + i)).c_str()));

  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    const FileDigest digest = producer.Take(i, 50, nullptr);
    ASSERT_TRUE(digest.ok) << ErrorText(digest.error);
    EXPECT_EQ(DigestToHex(digest.digest), Hex(contents[i]));
    EXPECT_EQ(digest.size, contents[i].size());
  }
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
