#include "tools/scan/digest_producer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "tools/scan/scan_run.h"

#include "testing/test_support/clock.h"
#include "tools/tests/scan_process.h"
#include "tools/tests/scan_test_files.h"
#include "tools/scan/file_walker.h"
#include "tools/scan/linux_files.h"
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

// The reader processes this test process started that are still there.
std::vector<DWORD> OwnReaderProcesses() { return LiveChildren(::GetCurrentProcessId(), L"scan.exe"); }

struct Tree {
  ScratchFolder folder;
  std::vector<std::string> contents;
  uint64_t total = 0;
  std::vector<WalkEntry> Entries() const { return CollectFiles({folder.Path()}); }
};

void Fill(Tree* tree, int files, size_t bytesEach) {
  for (int i = 0; i < files; ++i) {
    tree->contents.push_back(std::to_string(i) + std::string(bytesEach, static_cast<char>('a' + i % 26)));
    tree->total += tree->contents.back().size();
    // Names sort in list order (f10000, f10001, ...), so the index is the content's.
    tree->folder.Write(L"f" + std::to_wstring(10000 + i), tree->contents.back());
  }
}

// Takes every digest, failing (instead of waiting for ever) when one does not come in time.
void ExpectEveryDigest(DigestProducer* producer, const Tree& tree) {
  const double start = Vx::Testing::NowSeconds();
  for (size_t i = 0; i < tree.contents.size(); ++i) {
    SCOPED_TRACE(i);
    FileDigest digest;
    try {
      digest = producer->Take(i, 50, [&] {
        if (Vx::Testing::NowSeconds() - start > kBoundSeconds) throw std::runtime_error("no digest in time");
      });
    } catch (const std::runtime_error&) {
      FAIL() << "file " << i << " got no digest within " << kBoundSeconds << " s";
    }
    ASSERT_TRUE(digest.ok) << ErrorText(digest.error);
    ASSERT_EQ(DigestToHex(digest.digest), Hex(tree.contents[i]));
  }
}

std::wstring ScanProgram() { return ProgramDirectory() + L"scan.exe"; }

// Reader processes alone (no thread of this process) read the whole list through the shared
// queue, with the bytes counted, and none of them is left once the producer is gone.
TEST(DigestProducer, ReaderProcessesReadTheListAndEndWithTheProducer) {
  Tree tree;
  Fill(&tree, 120, 5000);
  {
    DigestProducer producer(tree.Entries(), 0, {ScanProgram(), 3});
    ASSERT_TRUE(producer.Start());
    ASSERT_EQ(producer.ProcessCount(), 3u);
    // A reader ends once nothing is left to claim, so on a loaded machine the first one up may
    // have read the whole list before the others look: never more than asked, none afterwards.
    EXPECT_LE(OwnReaderProcesses().size(), 3u);
    ExpectEveryDigest(&producer, tree);
    EXPECT_EQ(producer.BytesDone(), tree.total);
  }
  EXPECT_TRUE(OwnReaderProcesses().empty());
}

// A reader process opens each file as the scan's own threads do: one that only its Linux path
// names (what the walk gives a name Wine cannot spell, or a path too long for it) is read by
// those bytes, and one that cannot be opened is told by what Linux says is there.
TEST(DigestProducer, ReaderProcessesOpenFilesByTheirLinuxPaths) {
  if (!LinuxFilesAvailable()) GTEST_SKIP() << "not under Wine on Linux";
  Tree tree;
  Fill(&tree, 40, 3000);
  std::vector<WalkEntry> entries = tree.Entries();
  ASSERT_EQ(entries.size(), tree.contents.size());
  for (WalkEntry& entry : entries) {
    ASSERT_FALSE(entry.linuxPath.empty()) << ToUtf8(entry.path);
    entry.openPath.clear();
  }
  WalkEntry device;
  device.path = L"Z:\\dev\\null";
  device.linuxPath = "/dev/null";
  entries.push_back(device);
  DigestProducer producer(std::move(entries), 0, {ScanProgram(), 2});
  ASSERT_TRUE(producer.Start());
  ASSERT_EQ(producer.ProcessCount(), 2u);
  ExpectEveryDigest(&producer, tree);
  const FileDigest null = producer.Take(tree.contents.size(), 50, nullptr);
  EXPECT_FALSE(null.ok);
  EXPECT_EQ(null.error, static_cast<DWORD>(kErrorNotRegularFile)) << ErrorText(null.error);
}

// A reader process that ends in the middle of the list (killed, crashed) loses no file: what it
// had claimed and what nobody is left to claim is read by Take itself.
TEST(DigestProducer, FilesOfAReaderProcessThatEndedAreReadByTake) {
  Tree tree;
  Fill(&tree, 600, 2000);
  DigestProducer producer(tree.Entries(), 0, {ScanProgram(), 1});
  ASSERT_TRUE(producer.Start());
  ASSERT_EQ(producer.ProcessCount(), 1u);
  const double start = Vx::Testing::NowSeconds();
  while (producer.BytesDone() == 0 && Vx::Testing::NowSeconds() - start < kBoundSeconds) ::Sleep(1);
  ASSERT_GT(producer.BytesDone(), 0u) << "the reader process read nothing";
  const std::vector<DWORD> readers = OwnReaderProcesses();
  ASSERT_EQ(readers.size(), 1u);
  VxUniqueHandle reader(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, readers[0]));
  ASSERT_TRUE(reader.IsValid());
  ASSERT_TRUE(::TerminateProcess(reader.Get(), 9));
  ASSERT_EQ(::WaitForSingleObject(reader.Get(), 30000), WAIT_OBJECT_0);
  ExpectEveryDigest(&producer, tree);
}

// A reader started with arguments that do not name a usable queue refuses at once.
TEST(DigestProducer, ReaderModeRefusesArgumentsThatNameNoQueue) {
  const std::vector<std::vector<std::wstring>> cases = {
      {},
      {L"1", L"2", L"3"},
      {L"x", L"8", L"12", L"0"},
      {L"4", L"8", L"12", L"99"},
      {L"4000000", L"4000004", L"4000008", L"0"},  // no such handles: nothing to map
  };
  for (const std::vector<std::wstring>& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    EXPECT_EQ(RunDigestReader(arguments), 2);
  }
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
