// The engine context behind the hub's handle: up to three engine slots, each with its adapter and
// its own worker thread, and the one lock that guards every access to the caller's records.
//
// Threads: initialisation, fan-out and stop run on the caller of the exports; Cancel may come from
// any thread; each enabled slot has one worker (a single-threaded COM apartment). Adapters take the
// context lock with Lock/Unlock (or VxContextLock) and never while holding the trust checker's or
// the COM server cache's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/thread.h"
#include "hub/file_security_query.h"
#include "hub/scan_item.h"

namespace Vx {

struct VxEngineSlot {
  std::unique_ptr<IFileSecurityQuery> adapter;  // null when the engine is not enabled
  ScanItem* items = nullptr;                    // the batch being worked on; borrowed
  uint32_t count = 0;
  VxEvent startEvent;  // manual reset; wakes the worker
  VxEvent doneEvent;   // manual reset; set by the worker when its lookup has ended
  bool succeeded = false;
  bool stopRequested = false;
  VxRefPtr<VxThread> worker;
};

class VxQueryContext : private VxNonCopyable {
 public:
  VxQueryContext();
  ~VxQueryContext();  // teardown

  bool Initialize(const std::wstring& moduleDirectory, uint32_t engineFlags);
  bool FanOut(ScanItem* items, uint32_t count);
  void Cancel();
  void Stop();

  void Lock() { lock_.Enter(); }
  void Unlock() { lock_.Leave(); }

  // Test seam: the adapter factory used for each engine bit. Null restores the built-in adapters.
  using AdapterFactory = std::unique_ptr<IFileSecurityQuery> (*)(uint32_t engineBit, void* cookie);
  static void SetAdapterFactoryForTesting(AdapterFactory factory, void* cookie);

 private:
  enum SlotIndex { kSlotNd = 0, kSlotQm = 1, kSlotQh = 2, kSlotCount = 3 };
  static unsigned WorkerLoop(void* slotArgument);

  VxCriticalSection lock_;
  VxEngineSlot slots_[kSlotCount];  // own cloud, Tencent, 360
};

// Scoped hold of the context lock.
class VxContextLock : private VxNonCopyable {
 public:
  explicit VxContextLock(VxQueryContext* context) : context_(context) {
    if (context_) context_->Lock();
  }
  ~VxContextLock() { Unlock(); }
  void Unlock() {
    if (context_) context_->Unlock();
    context_ = nullptr;
  }

 private:
  VxQueryContext* context_;  // weak
};

}  // namespace Vx
