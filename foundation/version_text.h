// The back end's version as its binaries report it: the hub's and the cloud client's version
// exports, the cloud client's "cv" request field and the scan command's --version. The build passes
// its version numbers as VX_VERSION_MAJOR, VX_VERSION_MINOR, VX_VERSION_PATCH and VX_VERSION_BUILD,
// the same numbers the version resources are made from, so the text here is theirs, "1.5.0.4418".
#pragma once

#include <cstdint>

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

}  // namespace Vx
