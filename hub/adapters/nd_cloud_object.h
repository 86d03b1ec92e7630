// Owner of the lookup object that Nubrel.dll's CreateObject hands out. The object belongs to the
// cloud client's heap and is destroyed only through its DestroyObject export; a cloud client that
// lacks that export gets its object back never, and the owner then merely forgets it.
//
//   Vx::VxNdCloudObject object(created, destroyObject);
//   if (!object->Initialize()) object.Reset();
//
// Must be reset before the cloud client that made the object is unloaded. One thread at a time.
#pragma once

#include <utility>

#include "cloud/nd_cloud_contract.h"
#include "foundation/non_copyable.h"

namespace Vx {

class VxNdCloudObject : private VxNonCopyable {
 public:
  VxNdCloudObject() = default;
  VxNdCloudObject(INdCloudQuery* object, NdDestroyObjectFn destroy) : object_(object), destroy_(destroy) {}
  VxNdCloudObject(VxNdCloudObject&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), destroy_(std::exchange(other.destroy_, nullptr)) {}
  VxNdCloudObject& operator=(VxNdCloudObject&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
      destroy_ = std::exchange(other.destroy_, nullptr);
    }
    return *this;
  }
  ~VxNdCloudObject() { Reset(); }

  void Reset() {
    INdCloudQuery* object = std::exchange(object_, nullptr);
    NdDestroyObjectFn destroy = std::exchange(destroy_, nullptr);
    if (object && destroy) destroy(object);
  }

  INdCloudQuery* Get() const { return object_; }
  INdCloudQuery* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  INdCloudQuery* object_ = nullptr;      // owned through destroy_
  NdDestroyObjectFn destroy_ = nullptr;  // weak: lives in the cloud client
};

}  // namespace Vx
