// The scan host's side of the controller's shared-memory channel: opens the mapping and the named
// objects the controller created, reads batches of request records, hands each batch to the engine
// binding and writes the result records back.
//
//   Vx::VxShmChannel channel;                       // on the main thread's stack
//   if (channel.Run(name) == Vx::VxShmChannel::RunOutcome::kWorkerStillInEngine) end the process;
//
// Threads: Run belongs to the main thread, which only waits while the channel serves. The reader
// thread takes requests out of the mapping; the query-worker thread calls the engine and writes
// results. Locks, always taken in this order: the list lock (pending lists), the header lock (the
// header reference and the view behind it), the controller's named mutex (every byte of the
// mapping, across processes).
//
// The controller's header is outside input: every read and write stays inside the mapped view,
// result records never land on the header, and names and the engine path are copied out, bounded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/event.h"
#include "foundation/mutex.h"
#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"
#include "host/batch_buffer.h"
#include "host/channel_layout.h"
#include "host/engine_binding.h"
#include "host/view_bounds.h"

namespace Vx {

class VxShmChannel : private VxNonCopyable {
 public:
  enum class RunOutcome {
    kFinished,             // the channel was served (or could not be opened) and is closed
    // The query worker did not end within the wait and is still inside the engine. The channel
    // reported hostState 6 and let go of the view, but left it mapped and the engine loaded: the
    // caller must end the process without destroying the channel (which would unload the engine
    // under running code).
    kWorkerStillInEngine,
  };

  VxShmChannel() = default;
  ~VxShmChannel();

  // Opens the channel, serves it until the reader thread ends, and closes it.
  RunOutcome Run(const wchar_t* channelName);

 private:
  // Open's steps, in order; each is false when the channel cannot be served.
  bool Open(const wchar_t* channelName);
  bool MapView(const wchar_t* channelName, uint64_t* viewSize);  // the view and its bounds
  bool CheckHeader();       // the header's fixed values and the controller's process
  bool OpenNamedObjects();  // both events and the mutex the controller made, and the wake event
  bool BindEngine(uint64_t viewSize);  // publishes the header and loads the engine it names
  void Close();
  void LetGoOfHeader();
  void ReaderLoop();
  void QueryLoop();
  bool FlushResults(bool* resultsLeftOver);
  void ThreadEpilogue() noexcept;

  static unsigned ReaderThreadMain(void* self);
  static unsigned WorkerThreadMain(void* self);

  // Runs `access` on the header under the named mutex; false (nothing run) once the header
  // reference is gone. The header lock held around it keeps Close from unmapping the view meanwhile.
  template <typename Access>
  bool WithHeader(Access access);

  VxUniqueHandle mapping_;
  VxUniqueView view_;
  VxEvent requestEvent_;
  VxEvent resultEvent_;
  std::unique_ptr<VxMutex> mutex_;
  VxUniqueHandle controllerProcess_;
  // Weak, into view_; guarded by headerLock_. Set only once mutex_ and controllerProcess_ are open,
  // and cleared before Close lets go of them: while it is set, both are there.
  ChannelHeader* header_ = nullptr;
  BatchBuffer<ChannelRequest> pendingRequests_;  // guarded by listLock_
  BatchBuffer<ChannelResult> pendingResults_;    // guarded by listLock_
  // The query worker's own buffers. Records move between them and the pending lists by swapping,
  // so their storage goes round from batch to batch instead of being allocated for each.
  BatchBuffer<ChannelRequest> batch_;     // the batch inside the engine
  BatchBuffer<ChannelResult> results_;    // its results until queued
  BatchBuffer<ChannelResult> flushing_;   // results being written into the result area
  VxCriticalSection listLock_;
  VxEvent wakeEvent_;
  VxEngineBinding engine_;
  VxCriticalSection headerLock_;
  VxViewBounds bounds_;  // set during Open, read-only afterwards
};

}  // namespace Vx
