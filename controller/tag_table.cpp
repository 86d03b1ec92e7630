#include "controller/tag_table.h"

namespace Vx {
namespace Controller {

size_t TagTable::Home(uint32_t tag) const {
  // Fibonacci hashing: the top bits of the product spread the consecutive tags the controller
  // hands out over the whole table.
  return static_cast<size_t>((tag * 2654435769u) >> shift_);
}

size_t TagTable::FindSlot(uint32_t tag) const {
  const size_t mask = slots_.size() - 1;
  size_t i = Home(tag);
  while (slots_[i].count != 0 && slots_[i].tag != tag) i = (i + 1) & mask;
  return i;
}

void TagTable::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  const size_t size = old.empty() ? 64 : old.size() * 2;
  slots_.assign(size, Slot{0, 0});
  shift_ = 32;
  for (size_t n = size; n > 1; n >>= 1) --shift_;
  for (const Slot& slot : old) {
    if (slot.count != 0) slots_[FindSlot(slot.tag)] = slot;
  }
}

void TagTable::Add(uint32_t tag) {
  if ((used_ + 1) * 2 > slots_.size()) Grow();
  Slot& slot = slots_[FindSlot(tag)];
  if (slot.count == 0) {
    slot.tag = tag;
    ++used_;
  }
  ++slot.count;
  ++size_;
}

bool TagTable::Remove(uint32_t tag) {
  if (slots_.empty()) return false;
  size_t hole = FindSlot(tag);
  if (slots_[hole].count == 0) return false;
  --size_;
  if (--slots_[hole].count != 0) return true;
  --used_;
  // Backward-shift deletion: every later entry of the same probe run that may move into the hole
  // does so, so that no lookup stops early at a free slot.
  const size_t mask = slots_.size() - 1;
  for (size_t next = (hole + 1) & mask; slots_[next].count != 0; next = (next + 1) & mask) {
    const size_t home = Home(slots_[next].tag);
    // The entry stays when its home lies cyclically in (hole, next].
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole].count = 0;
  return true;
}

}  // namespace Controller
}  // namespace Vx
