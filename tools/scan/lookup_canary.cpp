/*
 * Judges from an engine's verdict and threat name for the canary whether its lookup was made.
 */
#include "tools/scan/lookup_canary.h"

#include "hub/scan_item.h"

namespace Vx {
namespace Scan {

const uint8_t kCanaryDigest[16] = {0x44, 0xd8, 0x86, 0x12, 0xfe, 0xa8, 0xa8, 0xf3,
                                   0x6d, 0xe8, 0x2e, 0x12, 0x78, 0xab, 0xb0, 0x2f};

bool CanaryAnswered(uint32_t verdict, const std::wstring& threatName) {
  if (verdict == kVerdictNoAnswer) return false;
  if (verdict == kVerdictNone) return !threatName.empty();
  // Any other code counts, even without a name.
  return true;
}

}  // namespace Scan
}  // namespace Vx
