// The tags (userData0) of requests submitted and not yet answered, counted like a multiset: a tag
// submitted twice needs two answers.
//
//   Vx::Controller::TagTable outstanding;
//   outstanding.Add(tag);                 // per submitted request
//   outstanding.Remove(result.userData0); // per result; false for a tag never submitted
//
// One flat array with open addressing (linear probing, deletion by shifting back), so once it has
// grown to the batch size neither adding nor answering a tag allocates. Owned by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vx {
namespace Controller {

class TagTable {
 public:
  void Add(uint32_t tag);
  // Takes one occurrence of the tag; false when it was not outstanding.
  bool Remove(uint32_t tag);
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

 private:
  struct Slot {
    uint32_t tag;
    uint32_t count;  // 0: the slot is free
  };

  size_t Home(uint32_t tag) const;
  size_t FindSlot(uint32_t tag) const;  // the tag's slot, or the free slot where it would go
  void Grow();

  std::vector<Slot> slots_;  // a power of two in size, at most half of it in use
  unsigned shift_ = 32;      // 32 - log2(slots_.size())
  size_t used_ = 0;          // slots in use
  size_t size_ = 0;          // tags outstanding, repeats counted
};

}  // namespace Controller
}  // namespace Vx
