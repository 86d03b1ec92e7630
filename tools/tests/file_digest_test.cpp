#include "tools/scan/file_digest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "tools/tests/scan_test_files.h"
#include "tools/scan/directory_listing.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

FileDigest Digest(const std::wstring& path) {
  ReadBuffer buffer;
  return DigestFile(path, FileIdentity(), &buffer, nullptr);
}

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
    const FileDigest digest = Digest(path);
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
  ReadBuffer buffer;
  const FileDigest digest = DigestFile(path, FileIdentity(), &buffer, [&](uint64_t done) {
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
    const FileDigest locked = Digest(path);
    EXPECT_FALSE(locked.ok);
    EXPECT_EQ(locked.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_TRUE(Digest(path).ok);

  const FileDigest missing = Digest(folder.Sub(L"missing.bin"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  const FileDigest folderItself = Digest(folder.Path());
  EXPECT_FALSE(folderItself.ok);
  EXPECT_NE(folderItself.error, 0u);
}


std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
  return bytes;
}

// Another program changes the file after the reader's first chunk: the digest would be of no
// content the file ever had, so there is none, and the reason says why.
TEST(FileDigest, RefusesAFileThatChangesWhileItIsRead) {
  struct Case {
    const char* what;
    std::function<void(HANDLE writer)> change;
  };
  const Case cases[] = {
      {"grows", [](HANDLE w) {
         const std::string more = Pattern(3 * ReadBuffer::kBytes);
         DWORD written = 0;
         ::SetFilePointer(w, 0, nullptr, FILE_END);
         ::WriteFile(w, more.data(), static_cast<DWORD>(more.size()), &written, nullptr);
       }},
      {"shrinks", [](HANDLE w) {
         ::SetFilePointer(w, ReadBuffer::kBytes + 10, nullptr, FILE_BEGIN);
         ::SetEndOfFile(w);
       }},
      {"is rewritten in place", [](HANDLE w) {
         DWORD written = 0;
         ::SetFilePointer(w, 3 * ReadBuffer::kBytes - 4, nullptr, FILE_BEGIN);
         ::WriteFile(w, "XXXX", 4, &written, nullptr);
         FILETIME later;
         ::GetSystemTimeAsFileTime(&later);
         later.dwHighDateTime += 1;  // a write time the file cannot have had
         ::SetFileTime(w, nullptr, nullptr, &later);
       }},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = folder.Write(L"moving.bin", Pattern(3 * ReadBuffer::kBytes));
    VxUniqueFile writer(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer.IsValid());
    ReadBuffer buffer;
    bool changed = false;
    uint64_t hashed = 0;
    const FileDigest digest = DigestFile(path, FileIdentity(), &buffer, [&](uint64_t done) {
      if (!changed) c.change(writer.Get());
      changed = true;
      hashed = done;
    });
    EXPECT_TRUE(changed);
    // Nothing past the size known at the open is read on: a file that keeps growing is not
    // followed.
    EXPECT_LE(hashed, 3u * ReadBuffer::kBytes);
    EXPECT_FALSE(digest.ok);
    EXPECT_EQ(digest.error, kErrorChangedWhileRead);
    EXPECT_EQ(ErrorText(digest.error).find("error"), std::string::npos) << ErrorText(digest.error);
  }
  // Unchanged, the same file reads through.
  EXPECT_TRUE(Digest(folder.Write(L"still.bin", Pattern(3 * ReadBuffer::kBytes))).ok);
}

// What the name opens must be a disk file, and the file its folder listed: nothing else is read.
TEST(FileDigest, ReadsOnlyTheListedDiskFile) {
  ScratchFolder folder;
  const std::wstring a = folder.Write(L"a.bin", "first");
  const std::wstring b = folder.Write(L"b.bin", "second");
  std::vector<ListedEntry> listed;
  DWORD error = 0;
  ASSERT_TRUE(ListDirectory(ExtendedPath(folder.Path()), &listed, &error, nullptr)) << error;
  ASSERT_EQ(listed.size(), 2u);
  const ListedEntry& entryA = listed[0].name == L"a.bin" ? listed[0] : listed[1];
  ASSERT_TRUE(entryA.identity.Known());
  ReadBuffer buffer;
  EXPECT_TRUE(DigestFile(ExtendedPath(a), entryA.identity, &buffer, nullptr).ok);
  const FileDigest other = DigestFile(ExtendedPath(b), entryA.identity, &buffer, nullptr);
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.error, kErrorNotListedFile);

  const std::wstring pipeName = L"\\\\.\\pipe\\vxscan-digest-" + std::to_wstring(::GetCurrentProcessId());
  VxUniqueFile pipe(::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                       4096, 0, nullptr));
  ASSERT_TRUE(pipe.IsValid());
  // The NUL device and a pipe open, and are refused by their type; a folder does not open for
  // reading at all.
  const std::wstring devices[] = {L"\\\\.\\NUL", pipeName};
  for (const std::wstring& device : devices) {
    SCOPED_TRACE(ToUtf8(device));
    const FileDigest digest = DigestFile(device, FileIdentity(), &buffer, nullptr);
    EXPECT_FALSE(digest.ok);
    EXPECT_EQ(digest.error, kErrorNotRegularFile);
  }
  EXPECT_FALSE(DigestFile(ExtendedPath(FullPath(folder.Path())), FileIdentity(), &buffer, nullptr).ok);
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
