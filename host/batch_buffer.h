// Storage for one batch's records that the channel keeps from batch to batch.
//
//   Vx::BatchBuffer<Vx::ChannelResult> results;   // a member, reused for every batch
//   results.resize(count);                        // no zeroing: every record is written in full
//
// A batch of 10 000 results is 2 MB: allocating and zeroing that afresh for every batch costs more
// than the records' whole road through the channel. Sizing a BatchBuffer leaves new records
// uninitialised, so it holds only records that are written in full before anything reads them.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Vx {

// std::allocator, except that resize() default-initialises, which leaves plain records unwritten.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  static_assert(std::is_trivially_copyable<T>::value, "batch records are plain bytes");
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using BatchBuffer = std::vector<T, UninitializedAllocator<T>>;

}  // namespace Vx
