// The 360 cloud component's per-file record. The adapter allocates one per item, passes the
// component an array of pointers to them, and reads back the result type and threat name. A wire
// layout fixed by the component: packed, little-endian, 56 bytes on the 32-bit system.
//
// Strings are system strings (BSTR) that the component allocates; whoever owns the record frees
// every one that is set, once (see VxQhRecordBatch). Not thread-safe.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstddef>
#include <cstdint>

namespace Vx {

constexpr uint32_t kQhQueryRecordSize = 56;

#pragma pack(push, 1)
struct QhQueryRecord {
  uint32_t size;          // kQhQueryRecordSize
  BSTR auxiliaryText;     // zero on input; set by the component
  uint32_t userData1;     // the item's caller word
  uint32_t userData2;     // the item's caller word
  uint8_t reserved1[8];   // zero
  uint8_t digest[16];     // MD5 of the file, digest order
  int32_t resultType;     // written by the component
  BSTR threatName;        // written by the component; may stay null
  BSTR detailText;        // written by the component; never read
  uint32_t reserved2;     // zero
};
#pragma pack(pop)

static_assert(sizeof(BSTR) == 4, "the component's record is laid out for 32-bit pointers");
static_assert(sizeof(QhQueryRecord) == kQhQueryRecordSize, "QhQueryRecord is 56 bytes");
static_assert(offsetof(QhQueryRecord, size) == 0, "");
static_assert(offsetof(QhQueryRecord, auxiliaryText) == 4, "");
static_assert(offsetof(QhQueryRecord, userData1) == 8, "");
static_assert(offsetof(QhQueryRecord, userData2) == 12, "");
static_assert(offsetof(QhQueryRecord, reserved1) == 16, "");
static_assert(offsetof(QhQueryRecord, digest) == 24, "");
static_assert(offsetof(QhQueryRecord, resultType) == 40, "");
static_assert(offsetof(QhQueryRecord, threatName) == 44, "");
static_assert(offsetof(QhQueryRecord, detailText) == 48, "");
static_assert(offsetof(QhQueryRecord, reserved2) == 52, "");

}  // namespace Vx
