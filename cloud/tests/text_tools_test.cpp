/*
 * Pins how the text helpers treat the edges of their input: embedded and missing terminators, null
 * and empty arguments, characters a code page lacks, and texts that outgrow a fixed buffer. The
 * conversions return a new string, while formatting, trimming and lowering work on a string the
 * caller passes in. Those tests therefore start from a known content, which lets them tell an
 * output that was emptied from one that was left alone.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "cloud/text/code_page.h"
#include "cloud/text/string_tools.h"

namespace {

TEST(ToWide, DecodesUpToTheFirstNul) {
  // The length only bounds the read: of five bytes given, the NUL at index 2 ends the text. A
  // length of -1, as in the next check, leaves the end to the terminator alone.
  EXPECT_EQ(Vx::ToWide("ab\0cd", 5, CP_UTF8), L"ab");
  EXPECT_EQ(Vx::ToWide("abc", -1, CP_UTF8), L"abc");
  EXPECT_EQ(Vx::ToWide("a\xE4\xB8\xAD", 4, CP_UTF8), std::wstring(L"a\x4E2D"));
  EXPECT_EQ(Vx::ToWide(std::string("x\0y", 3), CP_UTF8), L"x");
  EXPECT_EQ(Vx::ToWide(nullptr, 3, CP_UTF8), L"");
  EXPECT_EQ(Vx::ToWide("abc", 0, CP_UTF8), L"");
  EXPECT_EQ(Vx::ToWide("plain", 5, CP_ACP), L"plain");
}

TEST(ToNarrow, ReplacesWhatTheCodePageLacks) {
  EXPECT_EQ(Vx::ToNarrow(std::wstring(L"a\x4E2D\x00E9"), CP_UTF8), "a\xE4\xB8\xAD\xC3\xA9");
  EXPECT_EQ(Vx::ToNarrow(L"", CP_UTF8), "");
  // The expected bytes belong to code page 1252, so on a system with another ANSI code page these
  // two checks are skipped.
  if (::GetACP() == 1252) {
    // CJK is not in the Western code page: '_' takes its place, not the platform's '?'.
    EXPECT_EQ(Vx::ToNarrow(std::wstring(L"a\x4E2D" L"b"), CP_ACP), "a_b");
    EXPECT_EQ(Vx::ToNarrow(std::wstring(L"caf\x00E9"), CP_ACP), "caf\xE9");
  }
  EXPECT_EQ(Vx::ToNarrow(std::wstring(L"ab\0cd", 5), CP_UTF8), "ab");
}

TEST(FormatString, FormatsInTheWideManner) {
  std::wstring out;
  Vx::FormatString(out, L"type=%s&n=%d&x=%02X", L"login", 42, 10);
  EXPECT_EQ(out, L"type=login&n=42&x=0A");
}

TEST(FormatString, NullOrEmptyFormatLeavesTheOutputAlone) {
  std::wstring out = L"kept";
  Vx::FormatString(out, nullptr);
  EXPECT_EQ(out, L"kept");
  Vx::FormatString(out, L"");
  EXPECT_EQ(out, L"kept");
}

TEST(FormatString, GrowsForTextsLongerThanTheStackBuffer) {
  // 1023 characters and their terminator fill 1024 places, and the next length needs one more. The
  // longer two need far more room than that.
  const std::wstring cases[] = {std::wstring(1023, L'a'), std::wstring(1024, L'b'), std::wstring(5000, L'c'),
                                std::wstring(70000, L'd')};
  for (const std::wstring& text : cases) {
    std::wstring out;
    Vx::FormatString(out, L"%s", text.c_str());
    EXPECT_EQ(out, text) << "length " << text.size();
  }
  std::wstring out;
  Vx::FormatString(out, L"<%s>", std::wstring(5000, L'x').c_str());
  EXPECT_EQ(out, L"<" + std::wstring(5000, L'x') + L">");
}

TEST(FormatString, FailuresOtherThanTruncationLeaveItEmpty) {
  // A dangling '%' is a format error; a field too wide for the formatter makes it fail without
  // being a truncation. Neither may send the buffer growing.
  const wchar_t* formats[] = {L"%", L"abc%1000000000d"};
  for (const wchar_t* format : formats) {
    // Starts with a content so that the check proves the string was cleared. A null or empty
    // format, by contrast, keeps what was there.
    std::wstring out = L"stale";
    Vx::FormatString(out, format, 5);
    EXPECT_EQ(out, L"") << testing::PrintToString(std::wstring(format));
  }
}

TEST(FormatString, StopsGrowingAtItsBound) {
  std::wstring out = L"stale";
  // Twenty million characters are given up and a hundred thousand are delivered, so the bound on
  // growth lies between these two widths.
  Vx::FormatString(out, L"%20000000d", 7);
  EXPECT_EQ(out, L"");
  Vx::FormatString(out, L"%100000d", 7);
  EXPECT_EQ(out.size(), 100000u);
  EXPECT_EQ(out.back(), L'7');
}

struct TrimCase {
  std::wstring input;
  std::wstring trimmed;
  std::wstring leftTrimmed;
};

TEST(Trim, RemovesTheSetFromTheEndsOnly) {
  const TrimCase cases[] = {
      {L" \r\t\n", L"", L""},
      {L"", L"", L""},
      {L"  a b  ", L"a b", L"a b  "},
      {L"\r\nx\t\t", L"x", L"x\t\t"},
      {L"a \r\n b", L"a \r\n b", L"a \r\n b"},
      {L"keep", L"keep", L"keep"},
  };
  for (const TrimCase& c : cases) {
    // Both functions change their argument, so each gets a fresh copy of the input.
    std::wstring both = c.input;
    Vx::Trim(both, Vx::kBlankCharacters);
    EXPECT_EQ(both, c.trimmed) << testing::PrintToString(c.input);
    std::wstring left = c.input;
    Vx::TrimLeft(left, Vx::kBlankCharacters);
    EXPECT_EQ(left, c.leftTrimmed) << testing::PrintToString(c.input);
  }
  std::wstring custom = L"xxaxx";
  Vx::Trim(custom, L"x");
  EXPECT_EQ(custom, L"a");
}

TEST(ToLowerInPlace, LowersEveryCharacter) {
  std::wstring hex = L"900150983CD24FB0D6963F7D28E17F72";
  Vx::ToLowerInPlace(hex);
  EXPECT_EQ(hex, L"900150983cd24fb0d6963f7d28e17f72");
  std::wstring mixed = L"AbC-Z_09";
  Vx::ToLowerInPlace(mixed);
  EXPECT_EQ(mixed, L"abc-z_09");
}

}  // namespace
