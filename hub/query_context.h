// The engine context behind the hub's handle: up to three engine slots, each with its adapter and
// its own worker thread, and the one lock that guards every access to the caller's records.
//
//   Vx::VxQueryContext context;
//   if (context.Initialize(directory, Vx::ENGINE_ND)) {
//     context.FanOut(items, count);   // blocks until every enabled engine is done with the batch
//     context.Stop();                 // every worker has exited when this returns
//   }
//
// Threads: Initialize, FanOut and Stop run on the caller of the exports, one at a time; Cancel may
// come from any thread between Initialize and Stop; each enabled slot has one worker (a
// single-threaded COM apartment). Each adapter gets the context lock from Init and takes it with a
// VxAutoLock, never while holding the trust checker's or the COM server cache's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/thread.h"
#include "hub/file_security_query.h"
#include "hub/scan_item.h"

namespace Vx {

class VxQueryContext;

// One engine's place in the context. The batch fields and `succeeded` are guarded by the context
// lock; the adapter, the events and the worker are set up and torn down by the caller's thread
// while the worker is idle or gone.
struct VxEngineSlot {
  std::unique_ptr<IFileSecurityQuery> adapter;  // null when the engine is not enabled
  ScanItem* items = nullptr;                    // the batch being worked on; borrowed
  uint32_t count = 0;
  VxEvent startEvent;  // manual reset; wakes the worker
  VxEvent doneEvent;   // manual reset; set by the worker when its lookup has ended
  bool succeeded = false;
  std::atomic<bool> stopRequested{false};  // read by the worker outside the lock
  VxRefPtr<VxThread> worker;
  VxQueryContext* owner = nullptr;  // weak: the context that holds this slot
};

class VxQueryContext : private VxNonCopyable {
 public:
  // Makes the adapter for one engine bit (ENGINE_ND, ENGINE_QM or ENGINE_QH); null when there is
  // none. Tests give the context adapters of their own through it.
  using AdapterFactory = std::function<std::unique_ptr<IFileSecurityQuery>(uint32_t engineBit)>;

  VxQueryContext();  // the built-in adapters
  explicit VxQueryContext(AdapterFactory factory);
  ~VxQueryContext();  // teardown: stops what is left

  // Sets up the engines selected by `engineFlags` (own cloud, Tencent, 360, in this order) and
  // starts one worker per engine that came up. True when at least one did. Called once.
  bool Initialize(const std::wstring& moduleDirectory, uint32_t engineFlags);

  // Hands the batch to every enabled engine at once and waits for all of them, without a
  // time-out. True when any engine's lookup succeeded. `items` non-null, `count` non-zero.
  bool FanOut(ScanItem* items, uint32_t count);

  // Asks every enabled engine to give up its lookup in flight; does not wait.
  void Cancel();

  // Releases every engine and ends every worker; each worker thread has exited when it returns.
  void Stop();

  // The context lock for a VxAutoLock; null (nothing is locked) without a context.
  static VxCriticalSection* LockOf(VxQueryContext* context) noexcept {
    return context ? &context->lock_ : nullptr;
  }

 private:
  enum SlotIndex { kSlotNd = 0, kSlotQm = 1, kSlotQh = 2, kSlotCount = 3 };

  static unsigned WorkerLoop(void* slotArgument);
  bool SetUpSlot(SlotIndex index, uint32_t engineBit, uint32_t engineFlags,
                 const std::wstring& directory);
  void StopSlot(VxEngineSlot& slot);

  VxCriticalSection lock_;
  VxEngineSlot slots_[kSlotCount];  // own cloud, Tencent, 360
  AdapterFactory factory_;
};

}  // namespace Vx
