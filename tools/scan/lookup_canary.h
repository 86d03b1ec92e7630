// The canary the scan command sends with every batch: the MD5 of the standard antivirus test file,
// which every engine knows as malicious. The host answers a batch on which every engine failed with
// its defaults ("no verdict" for every file), which looks just like files nobody knows; the
// canary's answer tells the two apart, engine by engine. Constant data and a pure judgement; safe
// on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Vx {
namespace Scan {

// 44d88612fea8a8f36de82e1278abb02f
extern const uint8_t kCanaryDigest[16];

// True when an engine's answer for the canary shows that its lookup of the batch was made: any
// verdict level, or a threat name. "No answer" and a bare "no verdict" (the host's default) show a
// failed lookup.
bool CanaryAnswered(uint32_t verdict, const std::wstring& threatName);

}  // namespace Scan
}  // namespace Vx
