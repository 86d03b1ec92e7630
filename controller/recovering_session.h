// A scan-host session that outlives a stuck or dead host. The engine hub waits for every engine of
// a batch without a time-out, so a vendor engine that never returns holds its batch, and every
// later one, for good; the controller is the only side that can end that. The session runs one
// batch at a time on a ChannelController; when a batch passes its time-out or the host ends first,
// Recover() stops that host (stopFlag: the host's own 5-second wait for its query worker ends it
// even with that worker stuck inside an engine; terminated if it still does not end) and starts a
// fresh one on a new channel, so the next batch is served. The caller reports the lost batch.
//
//   Vx::Controller::RecoveringSession session(options);
//   if (!session.Start(60000)) fail(session.LastErrorText());
//   for (each batch) {
//     BatchReply reply = session.RunBatch(digests, 300000, nullptr);
//     if (reply.outcome != BatchOutcome::kAnswered) {
//       report(reply.reason);                     // the batch's files get no result
//       if (!session.Recover(60000)) break;       // no host any more: the rest is not scanned
//     }
//   }
//   session.Stop(10000);
//
// Threading: one session belongs to one thread, like its ChannelController. The destructor leaves
// no host behind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "foundation/non_copyable.h"

namespace Vx {
namespace Controller {

enum class BatchOutcome {
  kAnswered,   // every digest has its result
  kTimedOut,   // the time-out passed with results missing; the host still runs
  kHostEnded,  // the host ended with results missing
  kNotSent,    // the batch could not be put into the channel
  kNoHost,     // no ready host: Start or Recover failed before
  kStopped,    // the stop check asked to give the batch up; the host still runs
};

struct BatchReply {
  BatchOutcome outcome = BatchOutcome::kNoHost;
  std::vector<uint32_t> tags;        // tags[i] is the userData0 given to digests[i]
  std::vector<ScanResult> results;   // the results that came, each carrying its tag once
  std::wstring reason;               // words for a batch that was not answered whole
};

class RecoveringSession : private VxNonCopyable {
 public:
  explicit RecoveringSession(const ChannelOptions& options);
  ~RecoveringSession();

  // Makes a channel, starts a host on it and waits until it is ready. False (LastErrorText) when
  // any step fails; the host, if one started, is ended.
  bool Start(DWORD readyTimeoutMs);

  // Submits the digests and receives until every one is answered, `timeoutMs` passes or the host
  // ends. `onResults`, when given, is called after each slice that brought results, with how many
  // of the batch have arrived so far.
  BatchReply RunBatch(const std::vector<Digest>& digests, DWORD timeoutMs,
                      const std::function<void(size_t answered)>& onResults);

  // Ends the current host (stopFlag, then termination if it has not ended within the stop wait)
  // and starts a fresh one on a new channel. False (LastErrorText) when the fresh host does not
  // become ready; the session then has no host.
  bool Recover(DWORD readyTimeoutMs);

  // Polled by RunBatch between its waits (at least every 200 ms); true gives the batch up.
  void SetStopCheck(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }

  // Ends the host: true when it ended of itself within `milliseconds` after stopFlag, false when
  // it had to be terminated (or none ran).
  bool Stop(DWORD milliseconds);

  bool HasHost() const { return ready_; }
  uint32_t Restarts() const { return restarts_; }
  ChannelController* Channel() { return channel_.get(); }  // null before Start
  const std::wstring& LastErrorText() const { return lastError_; }

  // How long Recover waits for a stopped host before terminating it: the host's own wait for a
  // stuck query worker is 5 s, and a loaded machine may add to that.
  static constexpr DWORD kStuckHostStopMs = 15000;

 private:
  // Ends the current host: stopFlag and a wait of `milliseconds`, then termination. True when it
  // ended without termination.
  bool EndHost(DWORD milliseconds);

  ChannelOptions options_;
  std::unique_ptr<ChannelController> channel_;
  bool ready_ = false;
  uint32_t restarts_ = 0;
  std::function<bool()> stopRequested_;
  std::wstring lastError_;
};

}  // namespace Controller
}  // namespace Vx
