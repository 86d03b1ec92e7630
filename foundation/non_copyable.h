// Base that forbids copying and assignment of every derived object.
#pragma once

namespace Vx {

class VxNonCopyable {
 protected:
  VxNonCopyable() = default;
  ~VxNonCopyable() = default;

 public:
  VxNonCopyable(const VxNonCopyable&) = delete;
  VxNonCopyable& operator=(const VxNonCopyable&) = delete;
};

}  // namespace Vx
