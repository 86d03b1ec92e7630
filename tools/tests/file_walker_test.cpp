#include "tools/scan/file_walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "tools/tests/scan_test_files.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

// Paths relative to the scratch folder, with the error code for entries that are errors and the
// first entry of the file for a second name of it.
std::vector<std::wstring> Relative(const ScratchFolder& folder, const std::vector<WalkEntry>& entries) {
  std::vector<std::wstring> out;
  const std::wstring base = FullPath(folder.Path()) + L"\\";
  for (const WalkEntry& entry : entries) {
    std::wstring path = entry.path;
    if (path.compare(0, base.size(), base) == 0) path = path.substr(base.size());
    if (entry.error) path += L" !" + std::to_wstring(entry.error);
    if (entry.sameAs != WalkEntry::kNoEarlierName) path += L" =" + std::to_wstring(entry.sameAs);
    out.push_back(path);
  }
  return out;
}

TEST(FileWalker, WalksFoldersDepthFirstInNameOrderAndListsEachFileOnce) {
  ScratchFolder folder;
  folder.Write(L"b.txt", "b");
  folder.Write(L"A.txt", "a");
  folder.Write(L"sub\\z.bin", "zz");
  folder.Write(L"sub\\deeper\\c", "");
  folder.Write(L"c.txt", "c");
  folder.Folder(L"empty");
  // A second name of b.txt: listed as a second name of the file listed first, not as a file of its own.
  ASSERT_TRUE(::CreateHardLinkW(folder.Sub(L"hard-link-to-b").c_str(), folder.Sub(L"b.txt").c_str(), nullptr));

  const std::vector<WalkEntry> entries = CollectFiles({
      folder.Path(),
      folder.Sub(L"sub"),                     // inside a folder already given
      folder.Sub(L"b.txt"),                   // a name already listed: not again
      folder.Sub(L"SUB\\Z.BIN"),              // the same file by another spelling
      folder.Sub(L"missing"),                 // not there: reported in its place
  });
  const std::vector<std::wstring> expected = {
      L"A.txt", L"b.txt", L"c.txt", L"hard-link-to-b =1", L"sub\\deeper\\c", L"sub\\z.bin", L"SUB\\Z.BIN =5",
      L"missing !2",
  };
  EXPECT_EQ(Relative(folder, entries), expected);
  EXPECT_EQ(entries[5].size, 2u);
}

TEST(FileWalker, GivesAbsolutePathsForRelativeArguments) {
  ScratchFolder folder;
  folder.Write(L"one", "1");
  wchar_t previous[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(::SetCurrentDirectoryW(folder.Path().c_str()));
  const std::vector<WalkEntry> entries = CollectFiles({L"one", L"."});
  ::SetCurrentDirectoryW(previous);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, FullPath(folder.Path()) + L"\\one");
  EXPECT_EQ(entries[0].error, 0u);
}

TEST(FileWalker, ReachesFilesBeyondTheShortPathLimit) {
  ScratchFolder folder;
  std::wstring relative;
  for (int i = 0; i < 6; ++i) relative += std::wstring(50, static_cast<wchar_t>(L'a' + i)) + L"\\";
  std::wstring leafFolder = FullPath(folder.Path());
  for (int i = 0; i < 6; ++i) {
    leafFolder += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(::CreateDirectoryW(ExtendedPath(leafFolder).c_str(), nullptr)) << ::GetLastError();
  }
  const std::wstring leaf = leafFolder + L"\\leaf.txt";
  ASSERT_GT(leaf.size(), static_cast<size_t>(MAX_PATH));
  {
    VxUniqueFile file(::CreateFileW(ExtendedPath(leaf).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.IsValid());
  }

  const std::vector<WalkEntry> entries = CollectFiles({folder.Path()});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, leaf);
  EXPECT_EQ(entries[0].error, 0u);

  // The scratch folder's plain removal cannot reach this deep; remove it here.
  ::DeleteFileW(ExtendedPath(leaf).c_str());
  for (int i = 5; i >= 0; --i) {
    ::RemoveDirectoryW(ExtendedPath(leafFolder).c_str());
    leafFolder = leafFolder.substr(0, leafFolder.rfind(L'\\'));
  }
}

TEST(ExtendedPath, GivesTheFormThatOpensExactlyTheNamedObject) {
  const std::wstring longTail(300, L'x');
  struct Case {
    std::wstring in;
    std::wstring out;
  };
  const Case cases[] = {
      {L"C:\\short", L"\\\\?\\C:\\short"},
      {L"C:\\dir\\nul.exe", L"\\\\?\\C:\\dir\\nul.exe"},
      {L"C:\\" + longTail, L"\\\\?\\C:\\" + longTail},
      {L"\\\\server\\share\\" + longTail, L"\\\\?\\UNC\\server\\share\\" + longTail},
      {L"\\\\?\\C:\\" + longTail, L"\\\\?\\C:\\" + longTail},
      {L"relative\\" + longTail, L"relative\\" + longTail},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtendedPath(c.in), c.out);
}

// The last part of a given path is kept as typed: the system's own full-path rules would turn
// "setup.exe." into "setup.exe" and "nul.exe" into the NUL device.
TEST(FullPath, KeepsTheLastPartAsGiven) {
  const std::wstring here = FullPath(L".");
  struct Case {
    std::wstring in;
    std::wstring out;
  };
  const Case cases[] = {
      {L"C:\\dir\\setup.exe.", L"C:\\dir\\setup.exe."},
      {L"C:\\dir\\trail ", L"C:\\dir\\trail "},
      {L"C:\\dir\\nul.exe", L"C:\\dir\\nul.exe"},
      {L"C:\\dir\\sub\\..\\CON", L"C:\\dir\\CON"},
      {L"com1.txt", here + L"\\com1.txt"},
      {L"C:\\dir\\sub\\..", L"C:\\dir"},
      {L"\\\\?\\C:\\dir\\x.", L"\\\\?\\C:\\dir\\x."},
  };
  for (const Case& c : cases) EXPECT_EQ(FullPath(c.in), c.out) << ToUtf8(c.in);
}

}  // namespace
}  // namespace Scan
}  // namespace Vx
