/*
 * Measures a mapped view and turns claimed offsets, counts and string lengths into amounts that
 * fit inside it. Refusals come back as 0 or false, which callers must test.
 */
#include "host/view_bounds.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace Vx {

uint64_t VxViewBounds::QueryViewSize(const void* view) {
  if (!view) return 0;
  MEMORY_BASIC_INFORMATION info{};
  if (::VirtualQuery(view, &info, sizeof(info)) != sizeof(info)) return 0;
  if (info.State != MEM_COMMIT) return 0;
  // The region starting at the view's base has one protection throughout; past it the pages may be
  // reserved only or belong to something else.
  const uint64_t base = reinterpret_cast<uintptr_t>(info.BaseAddress);
  const uint64_t start = reinterpret_cast<uintptr_t>(view);
  // VirtualQuery rounds the address down to its page, so bytes before the view are taken off: base
  // 0x10000, size 0x3000 and view 0x10010 give 0x2FF0.
  const uint64_t end = base + info.RegionSize;
  return end > start ? end - start : 0;
}

uint64_t VxViewBounds::UsableResultSlots(uint64_t areaOffset, uint64_t capacity, uint64_t recordSize) const {
  if (recordSize == 0 || areaOffset < headerEnd_ || areaOffset > viewSize_) return 0;
  // The checks above keep the subtraction from wrapping; division drops a partial record, so 0xE00
  // bytes hold 17 records of 208.
  return std::min(capacity, (viewSize_ - areaOffset) / recordSize);
}

bool CopyBoundedWideString(const uint8_t* source, uint64_t availableBytes, wchar_t* target,
                           size_t maxChars, size_t* charsRead) {
  if (charsRead) *charsRead = 0;
  if (!target || maxChars == 0) return false;
  target[0] = L'\0';
  if (!source) return false;
  // Counts whole units, terminator included; an odd last byte is ignored.
  const uint64_t readable = std::min<uint64_t>(availableBytes / sizeof(wchar_t), maxChars);
  for (size_t i = 0; i < readable; ++i) {
    wchar_t unit;
    std::memcpy(&unit, source + i * sizeof(wchar_t), sizeof(unit));
    target[i] = unit;
    if (unit == L'\0') {
      if (charsRead) *charsRead = i;
      return true;
    }
  }
  target[0] = L'\0';
  return false;
}

}  // namespace Vx
