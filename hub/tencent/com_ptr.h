// Owner of one reference to a COM interface.
//
//   VxComPtr<IClassFactory> factory;
//   HRESULT hr = GetFactory(factory.Put());    // the callee's reference is adopted, not added to
//   if (SUCCEEDED(hr)) factory->CreateInstance(...);
//
// Attach adopts a reference without adding one; Detach gives it up without releasing. Movable, not
// copyable: a second owner is made explicitly from Get(). Not thread-safe: one owner belongs to one thread at a time (the object it points to
// may of course be shared).
#pragma once

#include <unknwn.h>

namespace Vx {

template <typename T>
class VxComPtr {
 public:
  VxComPtr() noexcept = default;
  // Adds a reference of its own, like a copy from a raw pointer.
  explicit VxComPtr(T* object) noexcept : object_(object) {
    if (object_) object_->AddRef();
  }
  VxComPtr(VxComPtr&& other) noexcept : object_(other.Detach()) {}
  VxComPtr& operator=(VxComPtr&& other) noexcept {
    if (this != &other) Attach(other.Detach());
    return *this;
  }
  VxComPtr(const VxComPtr&) = delete;
  VxComPtr& operator=(const VxComPtr&) = delete;
  ~VxComPtr() { Reset(); }

  // Takes over a reference the caller already holds.
  void Attach(T* object) noexcept {
    T* old = object_;
    object_ = object;
    if (old) old->Release();
  }
  [[nodiscard]] T* Detach() noexcept {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  void Reset() noexcept { Attach(nullptr); }

  // For out parameters: releases what is held and gives the address of the now empty field.
  T** Put() noexcept {
    Reset();
    return &object_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Asks the held object for another interface; E_POINTER when nothing is held.
  template <typename U>
  HRESULT As(REFIID iid, VxComPtr<U>* out) const noexcept {
    if (!object_) return E_POINTER;
    return object_->QueryInterface(iid, out->PutVoid());
  }

 private:
  T* object_ = nullptr;
};

}  // namespace Vx
