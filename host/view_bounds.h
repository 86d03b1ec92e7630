// Bounds of the controller's mapped view, and the checked reads and placements the scan host makes
// in it. The controller's header is outside input: whatever its fields claim, the host reads and
// writes only bytes that lie inside the view, and never writes result records over the header.
//
//   Vx::VxViewBounds bounds = Vx::VxViewBounds::OfView(view);
//   if (!bounds.RequestFits(offset)) fail(4);
//
// Value type; pure checks, any thread. All arithmetic is done in 64 bits, so no 32-bit field of the
// header can wrap an offset around.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vx {

class VxViewBounds {
 public:
  VxViewBounds() = default;
  VxViewBounds(uint64_t viewSize, uint64_t headerEnd) : viewSize_(viewSize), headerEnd_(headerEnd) {}

  // The readable extent of a mapped view, from the first region the system reports for it
  // (0 when the query fails).
  static uint64_t QueryViewSize(const void* view);

  uint64_t ViewSize() const { return viewSize_; }
  uint64_t HeaderEnd() const { return headerEnd_; }
  void SetHeaderEnd(uint64_t headerEnd) { headerEnd_ = headerEnd; }

  // A record of `size` bytes starting at `offset` lies wholly inside the view.
  bool Fits(uint64_t offset, uint64_t size) const { return offset <= viewSize_ && size <= viewSize_ - offset; }

  // How many result records of `recordSize` bytes, starting at `areaOffset`, the area may hold:
  // no more than `capacity`, none past the end of the view. Zero when the area would start inside
  // the header.
  uint64_t UsableResultSlots(uint64_t areaOffset, uint64_t capacity, uint64_t recordSize) const;

 private:
  uint64_t viewSize_ = 0;
  uint64_t headerEnd_ = 0;  // first byte after the header and its engine path
};

// Copies a NUL-terminated wide string of at most `maxChars - 1` characters from the (possibly
// misaligned) bytes at `source`, of which at most `availableBytes` may be read, into the aligned
// `target` of `maxChars` characters. False, with `target` emptied, when no terminator lies within
// either bound. `*charsRead` (if given) receives the length without the terminator.
bool CopyBoundedWideString(const uint8_t* source, uint64_t availableBytes, wchar_t* target,
                           size_t maxChars, size_t* charsRead);

}  // namespace Vx
