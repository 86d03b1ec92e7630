/*
 * Exercises text conversion between code pages on Windows, from the table of encoding names up to
 * the one-call UTF-8 and wide helpers. A converter must be opened with a target and a source, by
 * name or by table id, before it converts, and must be closed before it can be opened for another
 * pair. The ids reported by byte order mark detection are those of the same table. Expected bytes
 * are written out by hand, and cases that depend on the system ANSI code page ask for it at run
 * time.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cloud/text/text_converter.h"

namespace {

using Vx::VxDynamicBuffer;
using Vx::VxTextConverter;

constexpr char kGb[] = "ANSI/OEM - Simplified Chinese (PRC, Singapore)";
constexpr char kBig5[] = "ANSI/OEM - Traditional Chinese";
constexpr char kGb18030[] = "Windows XP: GB18030 Simplified Chinese (4 Byte)";

// Builds the string from Size(), so zero bytes inside UTF-16 output survive the comparison. The
// null check is needed because a std::string must not be built from a null pointer.
std::string Bytes(const VxDynamicBuffer<char>& buffer) {
  return std::string(buffer.Data() ? buffer.Data() : "", buffer.Size());
}

// The position in the array is the id. Several ids share one name, such as 7, 9, 13 and 15 for
// UCS-2-LE, so a name can't be turned back into a unique id. Ids 0, 19 and -1 give an empty
// string, not null.
TEST(EncodingName, MapsEveryIdOfTheTable) {
  const char* expected[] = {
      "",         kGb,         kGb,         kGb18030,    kBig5,       "UTF-7",     "UTF-8",
      "UCS-2-LE", "UCS-2-BE",  "UCS-2-LE",  "UTF-32-LE", "UTF-32-BE", "UTF-32-LE", "UCS-2-LE",
      "UCS-2-BE", "UCS-2-LE",  "UTF-32-LE", "UTF-32-BE", "UTF-32-LE", "",
  };
  for (int32_t id = 0; id < 20; ++id) EXPECT_STREQ(Vx::EncodingName(id), expected[id]) << "id " << id;
  EXPECT_STREQ(Vx::EncodingName(-1), "");
}

// The two code pages are compared only when opens is true; refused rows leave them at 0.
struct OpenCase {
  const char* target;
  const char* source;
  bool opens;
  uint32_t sourceCodePage;  // 0: the system ANSI code page
  uint32_t targetCodePage;
};

TEST(VxTextConverter, OpensOnlyExactNamesThePlatformAccepts) {
  const OpenCase cases[] = {
      {"UTF-8", "UCS-2-LE", true, 1200, 65001},
      {"UCS-2-BE", "UCS-2-LE", true, 1200, 1201},
      {"UCS-2-LE", kGb, true, 936, 1200},
      {"UTF-7", kBig5, true, 950, 65000},
      {"UTF-8", nullptr, true, 0, 65001},
      {"", "UTF-8", true, 65001, 0},
      {nullptr, nullptr, true, 0, 0},
      {"utf-8", "UCS-2-LE", false, 0, 0},     // names are case-sensitive
      {"UTF-8", "UCS-2-le", false, 0, 0},
      {"UTF-8 ", "UCS-2-LE", false, 0, 0},
      {"UTF-16", "UTF-8", false, 0, 0},       // not in the table
      {"UTF-32-LE", "UTF-8", false, 0, 0},    // in the table, refused by the platform
      {"UTF-8", "UTF-32-BE", false, 0, 0},
  };
  const uint32_t ansi = ::GetACP();
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(std::string(c.target ? c.target : "(null)") + " <- " + (c.source ? c.source : "(null)"));
    VxTextConverter converter;
    // Cleared first so that a later EINVAL must come from this Open.
    errno = 0;
    EXPECT_EQ(converter.Open(c.target, c.source), c.opens);
    EXPECT_EQ(converter.IsOpen(), c.opens);
    if (c.opens) {
      const uint32_t source = c.sourceCodePage ? c.sourceCodePage : ansi;
      const uint32_t target = c.targetCodePage ? c.targetCodePage : ansi;
      // The handle packs the source code page in the high 16 bits and the target in the low 16. A
      // source of 65001 (0xFDE9) sets the top bit and makes the signed handle negative, hence the
      // cast before comparing.
      EXPECT_EQ(static_cast<uint32_t>(converter.Handle()), (source << 16) | target);
    } else {
      EXPECT_EQ(converter.Handle(), VxTextConverter::kInvalidHandle);
      EXPECT_EQ(errno, EINVAL);
    }
  }
}

TEST(VxTextConverter, SecondOpenIsRefusedAndCloseReportsWhetherItWasOpen) {
  VxTextConverter converter;
  EXPECT_FALSE(converter.Close());
  // The target id comes first: 6 is UTF-8 and 9 is UCS-2-LE, so this converts from UTF-16 to
  // UTF-8.
  ASSERT_TRUE(converter.OpenById(6, 9));
  const int32_t handle = converter.Handle();
  EXPECT_FALSE(converter.OpenById(9, 6));
  EXPECT_EQ(converter.Handle(), handle);
  EXPECT_TRUE(converter.Close());
  EXPECT_FALSE(converter.Close());
  EXPECT_EQ(converter.Handle(), 0);
  EXPECT_TRUE(converter.OpenById(9, 6));  // a closed converter opens again
}

// After a failed open the handle is kInvalidHandle, yet the converter counts as closed: Convert
// refuses, and the next Open succeeds without a Close.
TEST(VxTextConverter, AFailedOpenLeavesItClosedAndReopenable) {
  VxTextConverter converter;
  EXPECT_FALSE(converter.Open("UTF-32-LE", "UTF-8"));
  VxDynamicBuffer<char> out;
  EXPECT_FALSE(converter.Convert("a", 1, out));
  EXPECT_TRUE(converter.Open("UTF-8", "UTF-8"));
}

// Input and expected are std::string so that rows with zero bytes can give an explicit length; a
// plain literal would end at the first zero.
struct ConvertCase {
  const char* name;
  const char* target;
  const char* source;
  std::string input;
  std::string expected;
};

// The rows cover a plain copy, a byte swap between the two UTF-16 orders, a single step to or from
// UTF-16, and two steps between multibyte pages. One character, U+4E2D, recurs as E4 B8 AD in
// UTF-8, D6 D0 in GBK and A4 A4 in Big5, which makes the rows easy to check against each other.
TEST(VxTextConverter, ConvertsEveryPairingOfCodePages) {
  const ConvertCase cases[] = {
      {"same code page copies", "UTF-8", "UTF-8", "a\xC3\xA9z", "a\xC3\xA9z"},
      {"LE to BE swaps units", "UCS-2-BE", "UCS-2-LE", std::string("A\0\x34\x12", 4),
       std::string("\0A\x12\x34", 4)},
      {"BE to LE swaps units", "UCS-2-LE", "UCS-2-BE", std::string("\0A\x12\x34", 4),
       std::string("A\0\x34\x12", 4)},
      {"UTF-16 LE to UTF-8", "UTF-8", "UCS-2-LE", std::string("a\0\xE9\0\x2D\x4E", 6),
       "a\xC3\xA9\xE4\xB8\xAD"},
      {"UTF-16 BE to UTF-8", "UTF-8", "UCS-2-BE", std::string("\0a\x4E\x2D", 4), "a\xE4\xB8\xAD"},
      {"UTF-8 to UTF-16 LE", "UCS-2-LE", "UTF-8", "a\xE4\xB8\xAD", std::string("a\0\x2D\x4E", 4)},
      {"UTF-8 to UTF-16 BE", "UCS-2-BE", "UTF-8", "a\xE4\xB8\xAD", std::string("\0a\x4E\x2D", 4)},
      {"GBK to UTF-8 through UTF-16", "UTF-8", kGb, "x\xD6\xD0", "x\xE4\xB8\xAD"},
      {"UTF-8 to Big5 through UTF-16", kBig5, "UTF-8", "\xE4\xB8\xAD", "\xA4\xA4"},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.name);
    VxTextConverter converter;
    ASSERT_TRUE(converter.Open(c.target, c.source));
    VxDynamicBuffer<char> out;
    ASSERT_TRUE(converter.Convert(c.input.data(), static_cast<uint32_t>(c.input.size()), out));
    EXPECT_EQ(Bytes(out), c.expected);
  }
}

// Size() leaves the terminator out, but the capacity must have room for it. UTF-16 output needs
// two zero bytes: "hi" has size 4 and so a capacity of at least 6.
TEST(VxTextConverter, ConvertedTextIsTerminatedBeyondItsSize) {
  VxTextConverter toUtf8;
  ASSERT_TRUE(toUtf8.Open("UTF-8", "UCS-2-LE"));
  VxDynamicBuffer<char> narrow;
  ASSERT_TRUE(toUtf8.Convert("h\0i\0", 4, narrow));
  ASSERT_GT(narrow.Capacity(), narrow.Size());
  EXPECT_EQ(narrow.Data()[narrow.Size()], '\0');

  VxTextConverter toUtf16;
  ASSERT_TRUE(toUtf16.Open("UCS-2-LE", "UTF-8"));
  VxDynamicBuffer<char> wide;
  ASSERT_TRUE(toUtf16.Convert("hi", 2, wide));
  ASSERT_GE(wide.Capacity(), wide.Size() + 2);
  EXPECT_EQ(wide.Data()[wide.Size()], '\0');
  EXPECT_EQ(wide.Data()[wide.Size() + 1], '\0');
}

TEST(VxTextConverter, RefusesWhatItCannotConvert) {
  VxTextConverter converter;
  VxDynamicBuffer<char> out;
  out.Reserve(4);
  // A nonzero size makes it visible if a refused call touches the output.
  out.SetSize(4);
  EXPECT_FALSE(converter.Convert("a", 1, out)) << "not open";
  ASSERT_TRUE(converter.Open("UTF-8", "UCS-2-LE"));
  EXPECT_FALSE(converter.Convert("a", 0, out)) << "no bytes";
  EXPECT_FALSE(converter.Convert(nullptr, 2, out)) << "no data";
  EXPECT_EQ(out.Size(), 4u) << "a refused conversion leaves the output alone";
  errno = 0;
  // Three bytes are one and a half UTF-16 units, so the input is rejected as malformed with
  // EILSEQ.
  EXPECT_FALSE(converter.Convert("a\0b", 3, out)) << "odd UTF-16 length";
  EXPECT_EQ(errno, EILSEQ);
}

TEST(VxTextConverter, FromTheAnsiCodePageById) {
  // Id 0 names no table row and stands for the system ANSI code page.
  VxTextConverter converter;
  ASSERT_TRUE(converter.OpenById(6, 0));
  std::string out;
  ASSERT_TRUE(converter.ConvertToString("plain", 5, out));
  EXPECT_EQ(out, "plain");
  // Byte E9 is U+00E9 in code page 1252 but may be something else in another ANSI page, so the
  // check is limited to systems that use 1252.
  if (::GetACP() == 1252) {
    ASSERT_TRUE(converter.ConvertToString("caf\xE9", 4, out));
    EXPECT_EQ(out, "caf\xC3\xA9");
  }
}

// Unlike Convert, whose output keeps embedded zeros, the string forms cut the result at the first
// NUL even though the given length runs past it.
TEST(VxTextConverter, ConvertToStringAndWideStopAtTheFirstNul) {
  VxTextConverter same;
  ASSERT_TRUE(same.Open("UTF-8", "UTF-8"));
  std::string narrow = "untouched";
  ASSERT_TRUE(same.ConvertToString("ab\0cd", 5, narrow));
  EXPECT_EQ(narrow, "ab");
  EXPECT_FALSE(same.ConvertToString("", 0, narrow));
  EXPECT_EQ(narrow, "ab") << "a failed conversion leaves the string alone";

  VxTextConverter toWide;
  ASSERT_TRUE(toWide.OpenById(9, 6));
  std::wstring wide;
  ASSERT_TRUE(toWide.ConvertToWide("x\0y", 3, wide));
  EXPECT_EQ(wide, L"x");
}

struct BomCase {
  std::string bytes;
  bool found;
  int32_t id;
  int32_t markLength;
};

// FF FE begins both little-endian marks, so the longer one has to win when four bytes are present:
// FF FE 00 00 gives id 12, while FF FE 41 00 gives id 9. A partial mark such as EF BB is not
// recognised.
TEST(DetectBom, RecognisesTheFiveMarks) {
  const BomCase cases[] = {
      {std::string("\xFF\xFE", 2), true, 9, 2},
      {std::string("\xFF\xFE\x41\x00", 4), true, 9, 2},
      {std::string("\xFF\xFE\x00\x00", 4), true, 12, 4},
      {std::string("\xFF\xFE\x00", 3), true, 9, 2},  // too short for the UTF-32 mark
      {std::string("\xFE\xFF", 2), true, 8, 2},
      {std::string("\xEF\xBB\xBF", 3), true, 6, 3},
      {std::string("\xEF\xBB\x41", 3), false, 0, 0},
      {std::string("\xEF\xBB", 2), false, 0, 0},
      {std::string("\x00\x00\xFE\xFF", 4), true, 11, 4},
      {std::string("\x00\x00\xFE", 3), false, 0, 0},
      {std::string("\xFF", 1), false, 0, 0},
      {std::string("ab", 2), false, 0, 0},
  };
  for (const BomCase& c : cases) {
    int32_t id = -1;
    int32_t markLength = -1;
    const bool found = Vx::DetectBom(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &id, &markLength);
    EXPECT_EQ(found, c.found) << testing::PrintToString(c.bytes);
    if (found) {
      EXPECT_EQ(id, c.id);
      EXPECT_EQ(markLength, c.markLength);
    }
  }
  int32_t id = 0;
  EXPECT_FALSE(Vx::DetectBom(nullptr, 4, &id));
  EXPECT_TRUE(Vx::DetectBom("\xFE\xFF", 2, &id));  // the mark length is optional
  EXPECT_EQ(id, 8);
}

// A refused call empties the output here, whereas ConvertToString leaves its string unchanged. The
// ten input bytes are characters of 1, 2, 3 and 4 bytes; the last becomes a surrogate pair, so
// five wide units result.
TEST(Utf8ToWide, DecodesAndRefusesEmptyInput) {
  std::wstring out = L"stale";
  EXPECT_FALSE(Vx::Utf8ToWide("", 0, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(Vx::Utf8ToWide("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", 10, out));
  EXPECT_EQ(out, std::wstring(L"a\x00E9\x4E2D\xD83D\xDE00"));
  // The std::string carries all seven bytes, so it is the conversion that stops at the NUL.
  ASSERT_TRUE(Vx::Utf8ToWide(std::string("ok\0more", 7), out));
  EXPECT_EQ(out, L"ok");
}

TEST(WideToUtf8, EncodesAndKeepsAByteOrderMark) {
  std::string out = "stale";
  EXPECT_FALSE(Vx::WideToUtf8(L"", 0, out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(Vx::WideToUtf8(std::wstring(L"a\x00E9\x4E2D"), out));
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD");
  // The mark is encoded like any other character, U+FEFF becoming EF BB BF, and is not stripped.
  ASSERT_TRUE(Vx::WideToUtf8(std::wstring(L"\xFEFFhi"), out));
  EXPECT_EQ(out, "\xEF\xBB\xBFhi");
}

// DetectBom reports id 12 for such bytes, and Open refuses UTF-32. The text is passed with an
// explicit count because its second unit is a NUL.
TEST(WideToUtf8, RefusesTextWhoseMarkNamesUtf32) {
  // U+FEFF followed by U+0000 lays out as FF FE 00 00, the UTF-32 mark.
  const wchar_t text[] = {0xFEFF, 0x0000, L'a'};
  std::string out = "stale";
  EXPECT_FALSE(Vx::WideToUtf8(text, 3, out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
