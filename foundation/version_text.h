// The back end's version as its binaries report it: the hub's and the cloud client's version
// exports, the cloud client's "cv" request field and the scan command's --version. The build passes
// its version numbers as VX_VERSION_MAJOR, VX_VERSION_MINOR, VX_VERSION_PATCH and VX_VERSION_BUILD,
// the same numbers the version resources are made from (both from the file VERSION at the top of the
// tree), so the text here is theirs: four numbers with dots between.
#pragma once

#include <cstdint>
#include <cwchar>

#if !defined(VX_VERSION_MAJOR) || !defined(VX_VERSION_MINOR) || !defined(VX_VERSION_PATCH) || \
    !defined(VX_VERSION_BUILD)
#error "the build defines VX_VERSION_MAJOR, VX_VERSION_MINOR, VX_VERSION_PATCH and VX_VERSION_BUILD"
#endif

#define VX_VERSION_STRINGIZE_(x) #x
#define VX_VERSION_STRINGIZE(x) VX_VERSION_STRINGIZE_(x)
#define VX_VERSION_TEXT_LITERAL                                                          \
  VX_VERSION_STRINGIZE(VX_VERSION_MAJOR) "." VX_VERSION_STRINGIZE(VX_VERSION_MINOR) "." \
      VX_VERSION_STRINGIZE(VX_VERSION_PATCH) "." VX_VERSION_STRINGIZE(VX_VERSION_BUILD)

namespace Vx {

constexpr uint32_t kVersionBuild = VX_VERSION_BUILD;
constexpr char kVersionText[] = VX_VERSION_TEXT_LITERAL;
constexpr wchar_t kVersionTextWide[] = L"" VX_VERSION_TEXT_LITERAL;

// The smallest text buffer the version exports accept: the version text (ten characters for a
// four-digit build number), its terminator, and room to spare, so a caller sized for today's text
// still fits a longer build number.
constexpr uint32_t kVersionTextMinChars = 12;
static_assert(sizeof(kVersionTextWide) / sizeof(wchar_t) <= kVersionTextMinChars,
              "the version text and its terminator fit the smallest buffer the exports accept");

// What both libraries' version exports answer: the build number into `build` when given, and the
// text into `text` when given, which must hold kVersionTextMinChars; false for a smaller buffer.
inline bool WriteVersion(uint32_t* build, wchar_t* text, uint32_t textChars) noexcept {
  if (build) *build = kVersionBuild;
  if (!text) return true;
  if (textChars < kVersionTextMinChars) return false;
  std::wmemcpy(text, kVersionTextWide, sizeof(kVersionTextWide) / sizeof(wchar_t));
  return true;
}

}  // namespace Vx
