// Growable heap block of elements with a separate "in use" size, the output type of the text
// converter.
//
//   Vx::VxDynamicBuffer<char> out;
//   out.Reserve(n + 1);            // grows by the step rule, never shrinks
//   ... write up to n + 1 bytes at out.Data() ...
//   out.SetSize(n);
//
// The buffer owns its block. Not thread-safe: one buffer belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>

namespace Vx {

template <typename T>
class VxBuffer {
 public:
  VxBuffer() noexcept = default;
  VxBuffer(const VxBuffer&) = delete;
  VxBuffer& operator=(const VxBuffer&) = delete;
  virtual ~VxBuffer() { delete[] data_; }

  // Makes the capacity at least `n`. Small buffers grow by a fixed step, larger ones by a quarter,
  // so that appending piece by piece does not reallocate on every piece.
  void Reserve(uint32_t n) {
    if (capacity_ >= n) return;
    const uint32_t extra = n - capacity_;
    uint32_t step;
    if (capacity_ <= 8) {
      step = 4;
    } else if (capacity_ <= 64) {
      step = 16;
    } else {
      step = capacity_ / 4;
    }
    const uint64_t grown = static_cast<uint64_t>(capacity_) + (step > extra ? step : extra);
    Reallocate(grown > UINT32_MAX ? n : static_cast<uint32_t>(grown));
  }

  // Sets the capacity to exactly `n`, keeping the first min(n, capacity) elements. A size above
  // the new capacity is clamped, so Data()[0 .. Size()) always lies inside the block.
  void Reallocate(uint32_t n) {
    if (n == capacity_) return;
    T* block = n ? new T[n] : nullptr;
    const uint32_t kept = n < capacity_ ? n : capacity_;
    if (kept) std::memcpy(block, data_, kept * sizeof(T));
    delete[] data_;
    data_ = block;
    capacity_ = n;
    if (size_ > capacity_) size_ = capacity_;
  }

  void SetSize(uint32_t n) noexcept { size_ = n < capacity_ ? n : capacity_; }

  // Frees the block; capacity and size become 0.
  void Empty() noexcept {
    delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
  }

  T* Data() noexcept { return data_; }
  const T* Data() const noexcept { return data_; }
  uint32_t Size() const noexcept { return size_; }
  uint32_t Capacity() const noexcept { return capacity_; }

 private:
  uint32_t capacity_ = 0;
  T* data_ = nullptr;  // owned; null while capacity_ is 0
  uint32_t size_ = 0;
};

// The buffer the converter writes into; behaves exactly as its base.
template <typename T>
class VxDynamicBuffer : public VxBuffer<T> {
 public:
  VxDynamicBuffer() noexcept = default;
  ~VxDynamicBuffer() override = default;
};

}  // namespace Vx
