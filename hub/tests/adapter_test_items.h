// Batches for the engine adapters' tests under Wine: records as the host hands them over, with a
// recognisable preset in every engine's fields so a test sees which fields an adapter touched (the
// stand-in engines' scripts name their digests in hex text, testing/test_support/hex_text.h).
//
//   std::vector<Vx::ScanItem> items = Vx::Testing::Hub::PresetItems(3, [](uint32_t i, Vx::ScanItem& item) {
//     item.digest[0] = static_cast<uint8_t>(i);
//   });
//   script += Vx::Testing::WideHexText(items[0].digest) + L"=0,1,Worm";
//
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hub/scan_item.h"

namespace Vx {
namespace Testing {
namespace Hub {

// `count` zeroed records with every verdict at the preset 1 and "nd preset", "qm preset" and
// "qh preset" in the three name fields; `fill` then gives record `index` its caller words and digest.
std::vector<Vx::ScanItem> PresetItems(uint32_t count, void (*fill)(uint32_t index, Vx::ScanItem& item));

}  // namespace Hub
}  // namespace Testing
}  // namespace Vx
