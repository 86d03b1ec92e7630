// The scan host's binding of the engine hub: checks and loads the hub library from the path the
// controller gave, binds its four exports, creates the one engine context of the process, and turns
// each batch of channel requests into scan items and the items back into channel results.
//
//   Vx::VxEngineBinding engine;
//   if (!engine.Load(path, flags)) report(2);
//   engine.Query(requests, results, count);   // on the query-worker thread
//   // destruction (or Unload) ends the engine context and unloads the library
//
// Load and Unload belong to the main thread; Query runs on one thread at a time (the channel's
// query worker), never while Load or Unload run. Unload MUST NOT run while a Query is inside the
// engine.
#pragma once

#include <windows.h>

#include <cstdint>

#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"
#include "host/batch_buffer.h"
#include "host/channel_layout.h"
#include "hub/scan_item.h"

namespace Vx {

class VxEngineBinding : private VxNonCopyable {
 public:
  VxEngineBinding() = default;
  ~VxEngineBinding() { Unload(); }

  // True when the library passed the trust check, loaded, exports all four entry points and its
  // InitQuery produced an engine handle; true at once when already loaded.
  bool Load(const wchar_t* path, uint32_t engineFlags);
  bool IsLoaded() const { return loaded_; }

  // Fills exactly one result per request, in request order. False only when no engine call was
  // made (nothing to do, or no engine); a false answer of the engine is carried in the results as
  // "no answer" (0) from every engine the flags of Load selected. Throws std::bad_alloc when the batch's items cannot be allocated.
  bool Query(const ChannelRequest* requests, ChannelResult* results, uint32_t count);

  // Ends the engine context (UninitQuery), frees the library and drops the trust checker's
  // working state.
  void Unload();

 private:
  bool loaded_ = false;
  VxUniqueModule library_;
  InitQueryFn initQuery_ = nullptr;
  UninitQueryFn uninitQuery_ = nullptr;
  QueryFn query_ = nullptr;
  CancelQueryFn cancelQuery_ = nullptr;  // required of the engine, never called
  void* engine_ = nullptr;               // the engine context, owned from InitQuery to UninitQuery
  uint32_t engineFlags_ = 0;             // the engines the context was created with
  BatchBuffer<ScanItem> items_;          // the batch's items, kept from one Query to the next
};

}  // namespace Vx
