/*
 * Passes ownership of VARIANT copies between callers and a locked map. Set and SetIfAbsent share
 * Store, which copies before it locks and then either hands the copy to the map or clears it.
 * ForEach copies the whole map under the lock and runs the visitor on those copies after releasing
 * it.
 */
#include "hub/tencent/variant_map.h"

#include <oleauto.h>

#include <new>
#include <utility>
#include <vector>

namespace Vx {

namespace {

// Snapshot entry for ForEach: owns its copy.
struct SnapshotEntry {
  uint32_t id;
  VARIANT value;
};

}  // namespace

VxVariantMap::~VxVariantMap() { Clear(); }

HRESULT VxVariantMap::Store(uint32_t id, const VARIANT* value, bool replace) {
  if (!value) return E_POINTER;
  VARIANT copy;
  ::VariantInit(&copy);
  // Copied before anything in the map is touched, so a failed copy leaves an existing value in
  // place.
  if (FAILED(::VariantCopy(&copy, const_cast<VARIANT*>(value)))) return E_OUTOFMEMORY;

  VxAutoLock guard(&lock_);
  auto found = values_.find(id);
  if (found != values_.end()) {
    if (!replace) {
      ::VariantClear(&copy);
      return S_OK;
    }
    ::VariantClear(&found->second);
    // A plain struct assignment passes ownership to the map, so the local copy must not be cleared
    // after it.
    found->second = copy;
    return S_OK;
  }
  try {
    values_.emplace(id, copy);
  } catch (...) {
    ::VariantClear(&copy);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT VxVariantMap::Set(uint32_t id, const VARIANT* value) { return Store(id, value, true); }

HRESULT VxVariantMap::SetIfAbsent(uint32_t id, const VARIANT* value) { return Store(id, value, false); }

HRESULT VxVariantMap::Get(uint32_t id, VARIANT* out) const {
  if (!out) return E_POINTER;
  // An out parameter carries nothing the callee may free.
  ::VariantInit(out);
  VxAutoLock guard(&lock_);
  auto found = values_.find(id);
  if (found == values_.end()) return E_INVALIDARG;
  return ::VariantCopy(out, const_cast<VARIANT*>(&found->second));
}

bool VxVariantMap::Contains(uint32_t id) const {
  VxAutoLock guard(&lock_);
  return values_.count(id) != 0;
}

size_t VxVariantMap::Size() const {
  VxAutoLock guard(&lock_);
  return values_.size();
}

void VxVariantMap::Clear() {
  VxAutoLock guard(&lock_);
  for (auto& entry : values_) ::VariantClear(&entry.second);
  values_.clear();
}

HRESULT VxVariantMap::ForEach(const std::function<HRESULT(uint32_t, const VARIANT*)>& visit) const {
  std::vector<SnapshotEntry> snapshot;
  HRESULT result = S_OK;
  {
    VxAutoLock guard(&lock_);
    try {
      // With the space reserved, push_back below cannot reallocate and throw while a fresh copy is
      // still unowned.
      snapshot.reserve(values_.size());
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    for (const auto& entry : values_) {
      SnapshotEntry copy{entry.first, {}};
      ::VariantInit(&copy.value);
      if (FAILED(::VariantCopy(&copy.value, const_cast<VARIANT*>(&entry.second)))) {
        result = E_OUTOFMEMORY;
        break;
      }
      snapshot.push_back(copy);
    }
  }
  if (result == S_OK) {
    try {
      for (const auto& entry : snapshot) {
        result = visit(entry.id, &entry.value);
        // Positive results do not stop the walk; a visitor that throws ends it with E_FAIL.
        if (result < 0) {
          result = S_FALSE;
          break;
        }
      }
    } catch (...) {
      result = E_FAIL;
    }
  }
  // Runs after a failure or an early stop too, because SnapshotEntry has no destructor to clear
  // its value.
  for (auto& entry : snapshot) ::VariantClear(&entry.value);
  return result;
}

}  // namespace Vx
