// The verdict cache on real files: the guard of size and both times, letter case, cut paths.
#include <gtest/gtest.h>

#include <string>

#include "foundation/scoped_handle.h"
#include "foundation/tests/trust_test_support.h"
#include "foundation/trust_cache.h"
#include "testing/test_support/scratch_directory.h"

namespace {

using Vx::Testing::ScratchDirectory;
using Vx::Testing::TempDirectory;

std::wstring MakeFile(const std::wstring& path, const char* content) {
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  ::WriteFile(file.Get(), content, static_cast<DWORD>(strlen(content)), &written, nullptr);
  return path;
}

void ShiftLastWriteTime(const std::wstring& path) {
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.IsValid());
  FILETIME earlier = {0x10000000u, 0x01D00000u};
  ASSERT_TRUE(::SetFileTime(file.Get(), nullptr, nullptr, &earlier));
}

std::wstring LongName(size_t length) { return std::wstring(length, L'n'); }

TEST(TrustCache, MatchesIgnoringCaseAndKeepsOneRecordPerPath) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  const std::wstring path = MakeFile(dir.Path() + L"x.dll", "abc");
  Vx::VxTrustCache cache;
  cache.Put(2, path.c_str(), L"Maker", 511);
  cache.Put(2, path.c_str(), L"Maker", 511);
  std::wstring upper = path;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  cache.Put(3, upper.c_str(), L"Other", 511);
  EXPECT_EQ(cache.Records().size(), 1u);

  wchar_t signer[512] = L"stale";
  EXPECT_EQ(cache.Lookup(path.c_str(), signer, 511), 3);
  EXPECT_EQ(std::wstring(signer), L"Other");
  EXPECT_EQ(cache.Lookup((dir.Path() + L"y.dll").c_str(), signer, 511), 0);
}

TEST(TrustCache, StoresAndReturnsEveryCode) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  const std::wstring path = MakeFile(dir.Path() + L"x.dll", "abc");
  Vx::VxTrustCache cache;
  for (LONG code = 0; code <= 6; ++code) {
    cache.Put(code, path.c_str(), L"", 511);
    EXPECT_EQ(cache.Lookup(path.c_str(), nullptr, 0), code);
  }
}

TEST(TrustCache, ChangedTimesOrSizeOrMissingFileAreNotAnswered) {
  const struct {
    const char* what;
    bool creation, lastWrite, grow, remove;
  } cases[] = {
      {"last-write time", false, true, false, false},
      {"creation time", true, false, false, false},
      {"size", false, false, true, false},
      {"deleted", false, false, false, true},
  };
  for (const auto& c : cases) {
    ScratchDirectory dir(TempDirectory(), L"vx_trust_");
    const std::wstring path = MakeFile(dir.Path() + L"x.dll", "abc");
    Vx::VxTrustCache cache;
    cache.Put(2, path.c_str(), L"Maker", 511);
    ASSERT_EQ(cache.Lookup(path.c_str(), nullptr, 0), 2) << c.what;
    if (c.lastWrite) ShiftLastWriteTime(path);
    if (c.creation) {
      // Wine cannot set a creation time on this file system, so the record's copy of it is
      // moved instead: the same mismatch between the record and the file.
      auto& record = const_cast<Vx::VxTrustRecord&>(cache.Records()[0]);
      record.creationTime.dwLowDateTime ^= 1;
    }
    if (c.grow) MakeFile(path, "abcd");
    if (c.remove) {
      ASSERT_TRUE(::DeleteFileW(path.c_str()));
    }
    EXPECT_EQ(cache.Lookup(path.c_str(), nullptr, 0), 0) << c.what;
    if (!c.remove) {
      // The next verification overwrites the stale record in place.
      cache.Put(1, path.c_str(), L"", 511);
      EXPECT_EQ(cache.Lookup(path.c_str(), nullptr, 0), 1) << c.what;
      EXPECT_EQ(cache.Records().size(), 1u) << c.what;
    }
  }
}

TEST(TrustCache, SignerIsCutToTheCallersCapacity) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  const std::wstring path = MakeFile(dir.Path() + L"x.dll", "abc");
  Vx::VxTrustCache cache;
  const std::wstring longSigner(600, L's');
  cache.Put(2, path.c_str(), longSigner.c_str(), 600);
  EXPECT_EQ(std::wstring(cache.Records()[0].recordSigner).size(), 511u);

  wchar_t small[6];
  EXPECT_EQ(cache.Lookup(path.c_str(), small, 6), 2);
  EXPECT_EQ(std::wstring(small), L"sssss");
  wchar_t full[512];
  EXPECT_EQ(cache.Lookup(path.c_str(), full, 4096), 2);
  EXPECT_EQ(std::wstring(full).size(), 511u);

  cache.Put(2, path.c_str(), L"Maker", 3);
  EXPECT_EQ(std::wstring(cache.Records()[0].recordSigner), L"Mak");
  cache.Put(2, path.c_str(), nullptr, 511);
  EXPECT_EQ(std::wstring(cache.Records()[0].recordSigner), L"");
}

// A path of 320 characters or more is stored cut to 319. The cut record answers neither the long
// path nor the different file that the cut path names, even when that file's size and times match.
TEST(TrustCache, CutPathAnswersNoLookup) {
  ScratchDirectory dir(TempDirectory(), L"vx_trust_");
  // Linux names end at 255 characters, so the long path goes through a subdirectory.
  const std::wstring root = L"\\\\?\\" + dir.Path() + std::wstring(150, L'd') + L"\\";
  ASSERT_TRUE(::CreateDirectoryW(root.c_str(), nullptr));
  const size_t prefixLength = 319 - root.size();
  const std::wstring shortPath = root + LongName(prefixLength);
  const std::wstring longPath = shortPath + L"_signed.dll";
  ASSERT_EQ(shortPath.size(), 319u);
  MakeFile(longPath, "abc");
  MakeFile(shortPath, "xyz");
  // Give both files the same size and times.
  {
    Vx::VxUniqueFile a(::CreateFileW(longPath.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    Vx::VxUniqueFile b(::CreateFileW(shortPath.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    FILETIME t = {0x20000000u, 0x01D50000u};
    ASSERT_TRUE(::SetFileTime(a.Get(), &t, nullptr, &t));
    ASSERT_TRUE(::SetFileTime(b.Get(), &t, nullptr, &t));
  }

  Vx::VxTrustCache cache;
  cache.Put(2, longPath.c_str(), L"Maker", 511);
  cache.Put(2, longPath.c_str(), L"Maker", 511);
  ASSERT_EQ(cache.Records().size(), 1u);
  EXPECT_EQ(std::wstring(cache.Records()[0].recordPath), shortPath);
  EXPECT_EQ(cache.Lookup(longPath.c_str(), nullptr, 0), 0);
  EXPECT_EQ(cache.Lookup(shortPath.c_str(), nullptr, 0), 0);

  // The 319-character path has a record of its own, which does answer.
  cache.Put(1, shortPath.c_str(), L"", 511);
  EXPECT_EQ(cache.Records().size(), 2u);
  EXPECT_EQ(cache.Lookup(shortPath.c_str(), nullptr, 0), 1);
  ::DeleteFileW(longPath.c_str());
  ::DeleteFileW(shortPath.c_str());
  ::RemoveDirectoryW(root.c_str());
}

}  // namespace
