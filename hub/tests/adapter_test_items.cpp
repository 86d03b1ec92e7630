/*
 * Builds scan batches for adapter tests by zeroing each record, stamping recognisable verdicts and
 * names, then letting the test's callback finish it.
 */
#include "hub/tests/adapter_test_items.h"

#include <cstring>
#include <cwchar>

namespace Vx {
namespace Testing {
namespace Hub {

std::vector<Vx::ScanItem> PresetItems(uint32_t count, void (*fill)(uint32_t index, Vx::ScanItem& item)) {
  std::vector<Vx::ScanItem> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    Vx::ScanItem& item = items[i];
    std::memset(&item, 0, sizeof(item));
    item.ndVerdict = item.qmVerdict = item.qhVerdict = Vx::kVerdictNone;
    std::wcscpy(item.ndThreatName, L"nd preset");
    std::wcscpy(item.qmThreatName, L"qm preset");
    std::wcscpy(item.qhThreatName, L"qh preset");
    // Runs last, so a test may overwrite any preset field.
    fill(i, item);
  }
  return items;
}

}  // namespace Hub
}  // namespace Testing
}  // namespace Vx
