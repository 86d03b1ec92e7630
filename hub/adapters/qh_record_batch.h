// The records of one batch handed to the 360 component: one zeroed QhQueryRecord per item and the
// array of pointers the component is given. The batch owns every system string the component
// leaves in its records and frees each one with SysFreeString when it is destroyed, whatever the
// lookup's outcome.
//
//   VxQhRecordBatch batch;
//   if (!batch.Allocate(count)) return false;
//   ... fill batch.Record(i) ...
//   engine->Lookup(batch.PointerArray(), count);
//
// The records are freed through the batch's own pointers, never through the array the component
// saw, so a component that rewrites that array cannot make the batch free foreign memory.
// Not thread-safe: one batch belongs to the one lookup that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hub/adapters/qh_query_record.h"
#include "foundation/non_copyable.h"

namespace Vx {

class VxQhRecordBatch : private VxNonCopyable {
 public:
  VxQhRecordBatch() = default;
  ~VxQhRecordBatch();

  // Zeroed records with their size set; false when memory runs out (nothing is then held).
  bool Allocate(uint32_t count) noexcept;

  uint32_t Count() const noexcept { return static_cast<uint32_t>(records_.size()); }
  QhQueryRecord& Record(uint32_t index) noexcept { return *records_[index]; }
  QhQueryRecord** PointerArray() noexcept { return handedOut_.data(); }

 private:
  void FreeAll() noexcept;

  std::vector<std::unique_ptr<QhQueryRecord>> records_;  // owned
  std::vector<QhQueryRecord*> handedOut_;                // the component's copy of the pointers
};

}  // namespace Vx
