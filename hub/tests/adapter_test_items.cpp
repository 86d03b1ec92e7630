#include "hub/tests/adapter_test_items.h"

#include <cstring>
#include <cwchar>

namespace HubTest {

std::vector<Vx::ScanItem> PresetItems(uint32_t count, void (*fill)(uint32_t index, Vx::ScanItem& item)) {
  std::vector<Vx::ScanItem> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    Vx::ScanItem& item = items[i];
    std::memset(&item, 0, sizeof(item));
    item.ndVerdict = item.qmVerdict = item.qhVerdict = Vx::kVerdictNone;
    std::wcscpy(item.ndThreatName, L"nd preset");
    std::wcscpy(item.qmThreatName, L"qm preset");
    std::wcscpy(item.qhThreatName, L"qh preset");
    fill(i, item);
  }
  return items;
}

std::wstring DigestHex(const uint8_t (&digest)[16]) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text;
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace HubTest
