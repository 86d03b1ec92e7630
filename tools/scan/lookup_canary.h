// The canary the scan command sends with every batch: the MD5 of the standard antivirus test file,
// which every engine knows as malicious. A failed lookup arrives as "no answer" (0) in that
// engine's fields, also on a batch every engine failed; what only the canary shows is an engine
// that answers "no verdict" for a file every engine knows: one whose library is beside the hub but
// that never came up in it (its start failed, so its fields keep the host's preset 1 whenever
// another engine answers), or one that answers without knowing anything. Without the canary such a
// batch looks just like files nobody knows. Constant data and a pure judgement; safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Vx {
namespace Scan {

// 44d88612fea8a8f36de82e1278abb02f
extern const uint8_t kCanaryDigest[16];

// True when an engine's answer for the canary shows that its lookup of the batch was made: any
// verdict level, or a threat name. "No answer" (a failed lookup) and a bare "no verdict" (an engine
// that never looked, or knows nothing) show a failed lookup.
bool CanaryAnswered(uint32_t verdict, const std::wstring& threatName);

}  // namespace Scan
}  // namespace Vx
