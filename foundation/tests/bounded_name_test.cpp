/*
 * Checks the bounded copy against a 32-unit field: a table drives the form with an explicit
 * length, and a second test the form for terminated names. FieldText turns each field back into a
 * string for comparison.
 */
#include "foundation/bounded_name.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

constexpr size_t kField = 32;

// What the field holds up to its terminator, and whether it has one within the field.
std::wstring FieldText(const wchar_t (&field)[kField]) {
  size_t n = 0;
  while (n < kField && field[n] != L'\0') ++n;
  // A missing terminator yields a marker text that no case expects, so it fails the comparison
  // instead of reading past the field.
  return n < kField ? std::wstring(field, n) : L"<no terminator>";
}

TEST(BoundedNameTest, CutsAtTheFieldTheAvailableUnitsOrTheFirstNul) {
  const std::wstring a31(31, L'a'), a32(32, L'a'), a40(40, L'a');
  // Units 0 to 29 are letters, the high half is unit 30 and the low half unit 31. The copy stops
  // after 31 units, finds the high half last and drops it, leaving 30.
  const std::wstring cutPair = std::wstring(30, L'a') + L"\xD83D\xDE00";  // the pair straddles the cut
  const std::wstring wholePair = std::wstring(29, L'a') + L"\xD83D\xDE00";
  const struct {
    const char* name;
    const wchar_t* source;
    size_t available;
    std::wstring expected;
  } cases[] = {
      {"null", nullptr, 10, L""},
      {"empty", L"", 10, L""},
      {"nothing available", L"abc", 0, L""},
      {"short", L"Trojan.Gen", 10, L"Trojan.Gen"},
      {"fewer units available than the string has", L"Trojan.Gen", 6, L"Trojan"},
      {"embedded NUL", L"Tro\0jan", 7, L"Tro"},
      {"exactly 31", a31.c_str(), 31, a31},
      {"32 cut to 31", a32.c_str(), 32, a31},
      {"40 cut to 31", a40.c_str(), 40, a31},
      {"pair cut by the field: both halves go", cutPair.c_str(), 32, std::wstring(30, L'a')},
      {"pair that fits is kept", wholePair.c_str(), 31, wholePair},
      {"high half without its low half", L"ab\xD83D", 3, L"ab"},
      {"pair cut by the available units", L"ab\xD83D\xDE00", 3, L"ab"},
      {"lone low half is kept", L"ab\xDE00", 3, L"ab\xDE00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wchar_t field[kField];
    // The filler shows which units the copy wrote.
    for (wchar_t& unit : field) unit = L'#';
    Vx::CopyBoundedName(c.source, c.available, field);
    EXPECT_EQ(FieldText(field), c.expected);
    // Units after the terminator are the caller's: the copy leaves them as they were.
    for (size_t i = c.expected.size() + 1; i < kField; ++i) ASSERT_EQ(field[i], L'#') << "unit " << i;
  }
}

TEST(BoundedNameTest, TerminatedSourceIsBoundedByTheField) {
  const std::wstring a40(40, L'b');
  wchar_t field[kField];
  Vx::CopyBoundedName(a40.c_str(), field);
  EXPECT_EQ(FieldText(field), std::wstring(31, L'b'));
  // Reuses the field still full of letters: the new terminator at unit 8 must end the shorter
  // name.
  Vx::CopyBoundedName(L"Adware.X", field);
  EXPECT_EQ(FieldText(field), L"Adware.X");
}

}  // namespace
