// A threat name from an engine (the Tencent engine's result text, the 360 component's system
// string, the cloud's converted text) cut into a 32-unit record field, and the 360 component's
// result type as a verdict. The field holds the longest prefix of at most 31 units that stops at
// the name's length and its first NUL and does not end in the first half of a surrogate pair; it
// is terminated, and nothing after the terminator is written.
//
// Input: the name's units (two bytes each); the first unit also serves as the result type and,
// below 64, as the length the component's string claims.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/bounded_name.h"
#include "hub/adapters/qh_verdict.h"
#include "fuzz_check.h"

namespace {

constexpr wchar_t kFill = L'\xA5A5';

void CheckCut(const wchar_t* name, size_t available, const wchar_t (&field)[Vx::kThreatNameChars + 1]) {
  size_t want = 0;
  while (want < Vx::kThreatNameChars - 1 && want < available && name[want] != L'\0') ++want;
  if (want > 0 && name[want - 1] >= 0xD800 && name[want - 1] <= 0xDBFF) --want;
  VX_FUZZ_CHECK(field[want] == L'\0', "the field ends where the cut does");
  VX_FUZZ_CHECK(std::memcmp(field, name, want * sizeof(wchar_t)) == 0, "the field is the name's prefix");
  for (size_t i = want + 1; i <= Vx::kThreatNameChars; ++i) {
    VX_FUZZ_CHECK(field[i] == kFill, "a unit after the terminator was written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t units = size / 2;
  // An exact block: a read past the name's units is an AddressSanitizer finding.
  std::unique_ptr<wchar_t[]> name(new wchar_t[units ? units : 1]);
  if (units) std::memcpy(name.get(), data, units * 2);
  const uint16_t first = units ? static_cast<uint16_t>(name[0]) : 0;

  // Field of 32 units plus one guard unit, all filled first.
  wchar_t field[Vx::kThreatNameChars + 1];
  auto fill = [&] {
    for (wchar_t& u : field) u = kFill;
  };
  fill();
  Vx::CopyBoundedName(name.get(), units, reinterpret_cast<wchar_t(&)[Vx::kThreatNameChars]>(field));
  CheckCut(name.get(), units, field);

  // A component string whose length is shorter than its block.
  const size_t claimed = first < 64 && first <= units ? first : units;
  fill();
  Vx::CopyBoundedName(name.get(), claimed, reinterpret_cast<wchar_t(&)[Vx::kThreatNameChars]>(field));
  CheckCut(name.get(), claimed, field);

  // The 360 component's system string: its own length, then a terminator.
  BSTR text = SysAllocStringLen(name.get(), static_cast<UINT>(claimed));
  fill();
  Vx::CopyQhThreatName(text, reinterpret_cast<wchar_t(&)[Vx::kThreatNameChars]>(field));
  CheckCut(text, claimed, field);
  SysFreeString(text);
  fill();
  Vx::CopyQhThreatName(nullptr, reinterpret_cast<wchar_t(&)[Vx::kThreatNameChars]>(field));
  CheckCut(L"", 0, field);

  const uint32_t verdict = Vx::QhVerdictFromResultType(static_cast<int16_t>(first));
  VX_FUZZ_CHECK(verdict == Vx::kVerdictNone || (verdict >= Vx::kVerdictClean && verdict <= Vx::kVerdictMalicious),
                "a result type gives a verdict of the record's range");
  return 0;
}
