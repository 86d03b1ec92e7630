// Digests for end-to-end batches, and their text forms as the stand-ins' scripts and the reference
// cloud server write them.
//
//   const Digest d = Vx::Testing::SampleDigest(3);
//   folder script: "answer " + Vx::Testing::Hex(d) + " 2 Trojan.X\n"
//
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "controller/channel_controller.h"

namespace Vx {
namespace Testing {

using Vx::Controller::Digest;

// 16 bytes made from `seed`; the digests of seeds 0 to 255 all differ in their first byte.
Digest SampleDigest(uint32_t seed);

// The 32 lower-case hexadecimal digits of `digest`.
std::string Hex(const Digest& digest);
std::wstring WideHex(const Digest& digest);

// ASCII text (such as the controller's status description) for a test message.
std::string Narrow(const std::wstring& text);

}  // namespace Testing
}  // namespace Vx
