#include "hub/query_context.h"

#include <utility>

#include "foundation/trust_checker.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/com_apartment_scope.h"
#include "hub/hub_module.h"

namespace Vx {

namespace {

std::unique_ptr<IFileSecurityQuery> CreateBuiltInAdapter(uint32_t engineBit) {
  switch (engineBit) {
    case ENGINE_ND: return CreateNdCloudQuery();
    case ENGINE_QM: return CreateQmLocalQuery();
    case ENGINE_QH: return CreateQhCloudQuery();
    default: return nullptr;
  }
}

}  // namespace

VxQueryContext::VxQueryContext() : VxQueryContext(AdapterFactory(&CreateBuiltInAdapter)) {}

VxQueryContext::VxQueryContext(AdapterFactory factory)
    : factory_(factory ? std::move(factory) : AdapterFactory(&CreateBuiltInAdapter)) {
  for (VxEngineSlot& slot : slots_) {
    slot.owner = this;
    slot.startEvent.Create(nullptr, true, false);
    slot.doneEvent.Create(nullptr, true, false);
  }
}

VxQueryContext::~VxQueryContext() {
  Stop();
  // The slots (360, Tencent, own cloud: reverse declaration order) and then the lock go with the
  // members; every worker has already been joined by Stop.
}

bool VxQueryContext::Initialize(const std::wstring& moduleDirectory, uint32_t engineFlags) {
  try {
    // The adapters' trust checks take the hub's own path, directory and signer as their reference.
    VxTrustChecker::Instance()->SetReferenceModule(HubModule());

    // Each adapter gives the directory its trailing backslash (SetModuleDirectory).
    if (!SetUpSlot(kSlotNd, ENGINE_ND, engineFlags, moduleDirectory)) return false;
    if (!SetUpSlot(kSlotQm, ENGINE_QM, engineFlags, moduleDirectory)) return false;
    if (!SetUpSlot(kSlotQh, ENGINE_QH, engineFlags, moduleDirectory)) return false;

    for (const VxEngineSlot& slot : slots_) {
      if (slot.adapter) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

// False only when setting the engine up raised an error, which ends the whole initialisation; an
// engine that is not selected or fails to come up leaves its slot empty and returns true.
bool VxQueryContext::SetUpSlot(SlotIndex index, uint32_t engineBit, uint32_t engineFlags,
                               const std::wstring& directory) {
  VxEngineSlot& slot = slots_[index];
  if ((engineFlags & engineBit) == 0) return true;
  // A worker cannot serve without both events, and the fan-out would wait for it forever.
  if (!slot.startEvent.Handle() || !slot.doneEvent.Handle()) return true;

  std::unique_ptr<IFileSecurityQuery> adapter = factory_(engineBit);
  if (!adapter) return true;
  adapter->SetModuleDirectory(directory);
  slot.adapter = std::move(adapter);

  bool bound = false;
  try {
    bound = slot.adapter->Init(&lock_);
  } catch (...) {
    slot.adapter.reset();  // its Init never completed, so it gets no Uninit
    return false;
  }
  if (!bound) {
    slot.adapter.reset();
    return true;
  }

  slot.stopRequested = false;
  slot.succeeded = false;
  slot.items = nullptr;
  slot.count = 0;
  slot.startEvent.Reset();
  slot.doneEvent.Reset();
  slot.worker = VxRefPtr<VxThread>(new VxThread(&VxQueryContext::WorkerLoop, &slot));
  if (!slot.worker->Start()) {
    // An engine without a worker would never answer a batch: it counts as not set up.
    slot.worker.Reset();
    std::unique_ptr<IFileSecurityQuery> unused = std::move(slot.adapter);
    unused->Uninit();
  }
  return true;
}

unsigned VxQueryContext::WorkerLoop(void* slotArgument) {
  VxEngineSlot* slot = static_cast<VxEngineSlot*>(slotArgument);
  VxComApartmentScope apartment;
  while (!slot->stopRequested) {
    // Only a broken handle fails an infinite wait; looping on it would spin.
    if (!slot->startEvent.Wait()) break;

    VxAutoLock batchLock(VxQueryContext::LockOf(slot->owner));
    slot->startEvent.Reset();
    ScanItem* const items = slot->items;
    const uint32_t count = slot->count;
    if (!slot->adapter || !items) continue;  // a wake-up without a batch, such as stop's
    batchLock.Unlock();

    bool succeeded = false;
    try {
      succeeded = slot->adapter->Query(items, count);
    } catch (...) {
      succeeded = false;  // an engine's error is its failed lookup, never the worker's end
    }

    VxAutoLock resultLock(VxQueryContext::LockOf(slot->owner));
    slot->succeeded = succeeded;
    slot->doneEvent.Set();
  }
  return 0;
}

bool VxQueryContext::FanOut(ScanItem* items, uint32_t count) {
  if (!items || count == 0) return false;
  static const SlotIndex kPostOrder[] = {kSlotNd, kSlotQh, kSlotQm};

  HANDLE doneHandles[kSlotCount];
  DWORD waitCount = 0;
  {
    VxAutoLock guard(&lock_);
    for (SlotIndex index : kPostOrder) {
      VxEngineSlot& slot = slots_[index];
      if (!slot.adapter) continue;
      slot.items = items;
      slot.count = count;
      slot.succeeded = false;
      slot.doneEvent.Reset();
      slot.startEvent.Set();
      doneHandles[waitCount++] = slot.doneEvent.Handle();
    }
  }
  if (waitCount == 0) return false;

  ::WaitForMultipleObjects(waitCount, doneHandles, TRUE, INFINITE);

  VxAutoLock guard(&lock_);
  bool anySucceeded = false;
  for (VxEngineSlot& slot : slots_) {
    slot.items = nullptr;
    slot.count = 0;
    if (slot.succeeded) anySucceeded = true;
  }
  return anySucceeded;
}

void VxQueryContext::Cancel() {
  static const SlotIndex kCancelOrder[] = {kSlotNd, kSlotQh, kSlotQm};
  try {
    for (SlotIndex index : kCancelOrder) {
      if (slots_[index].adapter) slots_[index].adapter->Cancel();
    }
  } catch (...) {
    // A cancel that fails leaves the remaining engines to finish their lookups on their own.
  }
}

void VxQueryContext::Stop() {
  static const SlotIndex kStopOrder[] = {kSlotNd, kSlotQm, kSlotQh};
  for (SlotIndex index : kStopOrder) StopSlot(slots_[index]);
}

void VxQueryContext::StopSlot(VxEngineSlot& slot) {
  if (!slot.adapter && !slot.worker) return;
  if (slot.adapter) {
    try {
      slot.adapter->Uninit();
    } catch (...) {
      // The worker must still be ended below: the host may unload the hub once stop returns.
    }
  }
  slot.stopRequested = true;
  slot.startEvent.Set();
  if (slot.worker) {
    // Joined whatever the worker reports: a body that has already cleared its running flag may
    // still be executing the hub's code, and Join waits on the thread handle itself.
    slot.worker->Join();
    slot.worker.Reset();
  }
  slot.items = nullptr;
  slot.count = 0;
  slot.adapter.reset();
}

}  // namespace Vx
