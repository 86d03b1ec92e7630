// Intrusive reference counting for objects shared between threads.
//
// A new object has count 0: its creator adds the first reference itself, usually by handing it to a
// VxRefPtr. `Release` destroys the object (through `DeleteSelf`) when the last reference goes.
// Counts change only through interlocked operations and may be changed from any thread.
#pragma once

#include <windows.h>

#include "foundation/non_copyable.h"

namespace Vx {

class VxRefCounted : public VxNonCopyable {
 public:
  void AddRef() noexcept { ::InterlockedIncrement(&refCount_); }

  // Returns the new count; 0 when the object has just been destroyed.
  LONG Release() noexcept {
    const LONG after = ::InterlockedDecrement(&refCount_);
    if (after == 0) {
      DeleteSelf();
      return 0;
    }
    return after;
  }

  // For tests and diagnostics only: the count may change at any moment on another thread.
  LONG RefCountForTesting() const noexcept { return refCount_; }

 protected:
  VxRefCounted() = default;
  virtual ~VxRefCounted() = default;
  virtual void DeleteSelf() { delete this; }

 private:
  volatile LONG refCount_ = 0;
};

// Holds one reference to a VxRefCounted object (null allowed).
template <typename T>
class VxRefPtr {
 public:
  VxRefPtr() noexcept = default;
  VxRefPtr(T* object) noexcept : object_(object) {  // NOLINT: implicit like a raw pointer
    if (object_) object_->AddRef();
  }
  VxRefPtr(const VxRefPtr& other) noexcept : VxRefPtr(other.object_) {}
  VxRefPtr(VxRefPtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  VxRefPtr& operator=(VxRefPtr other) noexcept {
    T* old = object_;
    object_ = other.object_;
    other.object_ = old;
    return *this;
  }
  ~VxRefPtr() { Reset(); }

  void Reset() noexcept {
    T* old = object_;
    object_ = nullptr;
    if (old) old->Release();
  }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace Vx
