#include "hub/adapters/qh_record_batch.h"

#include <cstring>

#include "hub/tencent/com_values.h"

namespace Vx {

namespace {

// The field's string goes to an owner that frees it at once; the field is left empty.
void FreeString(BSTR& text) noexcept {
  VxUniqueBstr owned(text);
  text = nullptr;
}

}  // namespace

VxQhRecordBatch::~VxQhRecordBatch() { FreeAll(); }

bool VxQhRecordBatch::Allocate(uint32_t count) noexcept {
  FreeAll();
  try {
    records_.reserve(count);
    handedOut_.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      std::unique_ptr<QhQueryRecord> record(new QhQueryRecord);
      std::memset(record.get(), 0, sizeof(QhQueryRecord));
      record->size = kQhQueryRecordSize;
      handedOut_[i] = record.get();
      records_.push_back(std::move(record));
    }
  } catch (...) {  // out of memory, or more records than a vector can hold
    FreeAll();
    return false;
  }
  return true;
}

void VxQhRecordBatch::FreeAll() noexcept {
  for (auto& record : records_) {
    FreeString(record->auxiliaryText);
    FreeString(record->threatName);
    FreeString(record->detailText);
  }
  records_.clear();
  handedOut_.clear();
}

}  // namespace Vx
