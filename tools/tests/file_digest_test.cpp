#include "tools/scan/file_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "scan_test_files.h"

namespace Vx {
namespace Scan {
namespace {

std::string HexOfBytes(const std::string& bytes) {
  uint8_t digest[16];
  EXPECT_TRUE(DigestBytes(bytes.data(), bytes.size(), digest));
  return DigestToHex(digest);
}

TEST(FileDigest, MatchesTheReferenceVectors) {
  struct Case {
    std::string input;
    const char* md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  ScratchFolder folder;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.md5);
    EXPECT_EQ(HexOfBytes(c.input), c.md5);
    const std::wstring path = folder.Write(L"f" + std::to_wstring(n++), c.input);
    const FileDigest digest = DigestFile(path, nullptr);
    ASSERT_TRUE(digest.ok) << digest.error;
    EXPECT_EQ(DigestToHex(digest.digest), c.md5);
    EXPECT_EQ(digest.size, c.input.size());
  }
}

// Several read chunks, the last one partial: the stream must equal the digest of the whole.
TEST(FileDigest, StreamsAFileLargerThanOneChunk) {
  std::string bytes(3 * 1024 * 1024 + 7, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  ScratchFolder folder;
  const std::wstring path = folder.Write(L"large.bin", bytes);
  uint64_t lastProgress = 0;
  int calls = 0;
  const FileDigest digest = DigestFile(path, [&](uint64_t done) {
    EXPECT_GT(done, lastProgress);
    lastProgress = done;
    ++calls;
  });
  ASSERT_TRUE(digest.ok);
  EXPECT_EQ(DigestToHex(digest.digest), HexOfBytes(bytes));
  EXPECT_EQ(digest.size, bytes.size());
  EXPECT_EQ(lastProgress, bytes.size());
  EXPECT_EQ(calls, 4);
}

TEST(FileDigest, ReportsWhyAFileCannotBeRead) {
  ScratchFolder folder;
  const std::wstring path = folder.Write(L"locked.bin", "secret");
  {
    // Another holder that shares nothing: the scan must report it, not hang or crash.
    VxUniqueFile holder(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.IsValid());
    const FileDigest locked = DigestFile(path, nullptr);
    EXPECT_FALSE(locked.ok);
    EXPECT_EQ(locked.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_TRUE(DigestFile(path, nullptr).ok);

  const FileDigest missing = DigestFile(folder.Sub(L"missing.bin"), nullptr);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  const FileDigest folderItself = DigestFile(folder.Path(), nullptr);
  EXPECT_FALSE(folderItself.ok);
  EXPECT_NE(folderItself.error, 0u);
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
