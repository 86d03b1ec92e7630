/*
 * Checks how a module's path becomes the directory prefix that file names are appended to. The
 * text steps are tested from tables and then the whole lookup runs once on the test program
 * itself. An empty string stands for "no usable directory" in every step, and appending a
 * backslash must not turn it into a root path.
 */
#include "hub/module_directory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ModuleDirectoryTest, DirectoryKeepsItsSeparatorAndLongPathsGiveNone) {
  const std::wstring longName(600, L'a');
  // Three characters of drive root, 252 letters and four of extension make 259. The next path has
  // one letter more, so the pair sits on either side of the longest accepted length.
  const std::wstring at259 = L"C:\\" + std::wstring(259 - 3 - 4, L'b') + L".dll";
  const std::wstring at260 = L"C:\\" + std::wstring(260 - 3 - 4, L'b') + L".dll";
  constexpr DWORD kWholePath = 0xFFFFFFFF;  // the call wrote the whole path
  struct Case {
    const char* name;
    std::wstring path;
    DWORD length;
    std::wstring expected;
  };
  const Case cases[] = {
      {"backslash", L"C:\\app\\bin\\Tessark.dll", kWholePath, L"C:\\app\\bin\\"},
      {"forward slash only", L"C:/app/Tessark.dll", kWholePath, L"C:/app/"},
      {"last backslash wins over later slash", L"C:\\app\\x/Tessark.dll", kWholePath, L"C:\\app\\"},
      {"no separator", L"Tessark.dll", kWholePath, L""},
      {"259 characters", at259, kWholePath, L"C:\\"},
      {"260 characters", at260, kWholePath, L""},
      {"cut by the buffer", L"C:\\" + longName, Vx::kModulePathCapacity, L""},
      {"call failed", L"C:\\app\\Tessark.dll", 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the marker is replaced by the real character count; 0 and the capacity go through
    // unchanged, as the lengths that mean a failed and a cut-off call.
    const DWORD length = c.length == kWholePath ? static_cast<DWORD>(c.path.size()) : c.length;
    EXPECT_EQ(Vx::DirectoryFromModulePath(c.path.c_str(), length), c.expected);
  }
}

TEST(ModuleDirectoryTest, TrailingBackslashAddedOnlyWhereMissing) {
  const struct {
    std::wstring directory;
    std::wstring expected;
  } cases[] = {
      {L"", L""},
      {L"C:\\app", L"C:\\app\\"},
      {L"C:\\app\\", L"C:\\app\\"},
      {L"C:\\", L"C:\\"},
      {L"C:/app/", L"C:/app/\\"},  // only a backslash counts as the separator
  };
  for (const auto& c : cases) EXPECT_EQ(Vx::WithTrailingBackslash(c.directory), c.expected) << c.directory.c_str();
}

TEST(ModuleDirectoryTest, TheProgramsOwnDirectory) {
  const std::wstring directory = Vx::ModuleDirectoryOf(nullptr);
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), L'\\');
  // Finding the test executable through the prefix shows that it is the right directory, not just
  // a well-formed one.
  EXPECT_NE(::GetFileAttributesW((directory + L"hub_core_tests.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
