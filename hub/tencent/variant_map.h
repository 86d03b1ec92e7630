// A map from 32-bit ids to VARIANT values with copy semantics: Set stores a deep copy, Get hands out
// a deep copy, and the map clears what it holds when an entry is replaced or the map is destroyed.
//
//   VxVariantMap values;
//   values.Set(201, &text);          // the caller keeps its own value
//   values.Get(201, &copy);          // `copy` is the caller's to clear
//
// Thread-safe: every operation runs under the map's own lock. ForEach walks a snapshot taken under
// the lock and calls back outside it, so a callback may use the map.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "foundation/critical_section.h"
#include "foundation/non_copyable.h"

namespace Vx {

class VxVariantMap : private VxNonCopyable {
 public:
  VxVariantMap() = default;
  ~VxVariantMap();

  // S_OK; E_POINTER for a null value; E_OUTOFMEMORY when the copy fails (nothing changes then).
  HRESULT Set(uint32_t id, const VARIANT* value);
  // As Set, but an existing id is kept unchanged and the result is S_OK.
  HRESULT SetIfAbsent(uint32_t id, const VARIANT* value);
  // Writes a copy into `out`, which is treated as uninitialised. E_INVALIDARG for an unknown id.
  HRESULT Get(uint32_t id, VARIANT* out) const;
  bool Contains(uint32_t id) const;
  size_t Size() const;
  void Clear();

  // Calls `visit` for every entry; a negative result stops the walk and ForEach returns S_FALSE.
  // Otherwise the last result, S_OK for an empty map; E_OUTOFMEMORY when the snapshot fails.
  HRESULT ForEach(const std::function<HRESULT(uint32_t id, const VARIANT* value)>& visit) const;

 private:
  HRESULT Store(uint32_t id, const VARIANT* value, bool replace);

  mutable VxCriticalSection lock_;
  std::unordered_map<uint32_t, VARIANT> values_;  // every value owned; guarded by lock_
};

}  // namespace Vx
