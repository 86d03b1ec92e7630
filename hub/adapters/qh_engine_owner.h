// Owner of the one reference the adapter holds on the 360 component's lookup object: releases it
// exactly once (slot 2) when reset or destroyed. Movable, never copyable.
//
//   VxQhEngineOwner engine;
//   create(&classId, &interfaceId, engine.Receive());
//   if (engine) engine->Initialize();
//
// Not thread-safe: the owning adapter serialises Reset against every other use.
#pragma once

#include "hub/adapters/qh_component.h"

namespace Vx {

class VxQhEngineOwner {
 public:
  VxQhEngineOwner() = default;
  VxQhEngineOwner(const VxQhEngineOwner&) = delete;
  VxQhEngineOwner& operator=(const VxQhEngineOwner&) = delete;
  VxQhEngineOwner(VxQhEngineOwner&& other) noexcept : engine_(other.engine_) { other.engine_ = nullptr; }
  VxQhEngineOwner& operator=(VxQhEngineOwner&& other) noexcept {
    if (this != &other) {
      Reset();
      engine_ = other.engine_;
      other.engine_ = nullptr;
    }
    return *this;
  }
  ~VxQhEngineOwner() { Reset(); }

  IQhCloudEngine* Get() const noexcept { return engine_; }
  IQhCloudEngine* operator->() const noexcept { return engine_; }
  explicit operator bool() const noexcept { return engine_ != nullptr; }

  // Releases what is held; the address the factory writes the new object to.
  void** Receive() noexcept {
    Reset();
    return reinterpret_cast<void**>(&engine_);
  }

  void Reset() noexcept {
    IQhCloudEngine* engine = engine_;
    engine_ = nullptr;
    if (engine) engine->Release();
  }

 private:
  IQhCloudEngine* engine_ = nullptr;
};

}  // namespace Vx
