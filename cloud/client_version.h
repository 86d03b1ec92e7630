// The client's version, from the build's version numbers: reported by GetScanVersion and sent as
// the "cv" field of every request.
#pragma once

#include <cstdint>
#include <string>

namespace Vx {

constexpr uint32_t kClientVersionMajor = VX_VERSION_MAJOR;
constexpr uint32_t kClientVersionMinor = VX_VERSION_MINOR;
constexpr uint32_t kClientVersionPatch = VX_VERSION_PATCH;
constexpr uint32_t kClientVersionBuild = VX_VERSION_BUILD;

// "1.5.0.4418" for this build.
std::wstring ClientVersionText();

}  // namespace Vx
