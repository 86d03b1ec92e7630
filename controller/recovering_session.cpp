/*
 * Runs digest batches against a scan host and replaces that host when one is lost. Start builds a
 * new channel and host and sets ready_, which RunBatch requires. RunBatch submits one batch, then
 * collects results in short slices until every tag is answered or a reason to give up appears. It
 * never ends the host itself: after a lost batch ready_ stays set until the caller uses Recover or
 * Stop, which both go through EndHost.
 */
#include "controller/recovering_session.h"

#include <algorithm>
#include <set>

namespace Vx {
namespace Controller {
namespace {

// Upper bound of one wait in RunBatch, and so of the delay before it looks again at the host, the
// stop check and the deadline.
constexpr DWORD kReceiveSliceMs = 200;

// Tenths are cut, not rounded, and left out when zero: 1500 gives "1.5 s", 1999 "1.9 s", 300000
// "300 s".
std::wstring Seconds(DWORD milliseconds) {
  const DWORD whole = milliseconds / 1000;
  const DWORD tenths = (milliseconds % 1000) / 100;
  return std::to_wstring(whole) + (tenths ? L"." + std::to_wstring(tenths) : std::wstring()) + L" s";
}

}  // namespace

RecoveringSession::RecoveringSession(const ChannelOptions& options) : options_(options) {}

RecoveringSession::~RecoveringSession() {
  if (channel_ && channel_->Host().IsStarted()) EndHost(kStuckHostStopMs);
}

bool RecoveringSession::Start(DWORD readyTimeoutMs) {
  ready_ = false;
  // Must come before channel_ is replaced, since EndHost reaches the old host through it.
  if (channel_ && channel_->Host().IsStarted()) EndHost(kStuckHostStopMs);
  // A fresh controller each time: new unique names, so nothing of a former host's channel (a
  // late result, a held mutex) can reach the new one.
  channel_ = std::make_unique<ChannelController>(options_);
  if (!channel_->Create()) {
    lastError_ = L"the channel to the scan host could not be made: " + channel_->LastErrorText();
    return false;
  }
  if (!channel_->StartHost()) {
    lastError_ = L"the scan host could not be started: " + channel_->LastErrorText();
    return false;
  }
  if (!channel_->WaitReady(readyTimeoutMs)) {
    // The status is read before EndHost, so the text describes the host as it failed.
    lastError_ = L"the scan host did not become ready: " + channel_->DescribeStatus();
    EndHost(kStuckHostStopMs);
    return false;
  }
  ready_ = true;
  lastError_.clear();
  return true;
}

BatchReply RecoveringSession::RunBatch(const std::vector<Digest>& digests, DWORD timeoutMs,
                                       const std::function<void(size_t answered)>& onResults) {
  BatchReply reply;
  if (!ready_ || !channel_) {
    reply.reason = L"no scan host is running";
    return reply;
  }
  if (!channel_->SubmitDigests(digests, &reply.tags)) {
    reply.outcome = BatchOutcome::kNotSent;
    reply.reason = L"the batch could not be sent to the scan host: " + channel_->LastErrorText();
    return reply;
  }
  // Tags still owed a result; an empty batch skips the loop and counts as answered.
  std::set<uint32_t> waiting(reply.tags.begin(), reply.tags.end());
  const ULONGLONG start = ::GetTickCount64();
  const ULONGLONG deadline = start + timeoutMs;
  while (!waiting.empty()) {
    // Sampled before Receive: a host ending during the wait is noticed on the next pass, after one
    // more Receive has looked for its last results.
    const bool hostGone = !channel_->Host().IsRunning();
    std::vector<ScanResult> slice;
    const ULONGLONG now = ::GetTickCount64();
    // Past the deadline the wait is 0, never a wrapped difference; with 50 ms left it is 50, not
    // 200.
    const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(deadline > now ? deadline - now : 0, kReceiveSliceMs));
    channel_->Receive(&slice, wait);
    bool took = false;
    for (ScanResult& result : slice) {
      // A tag outside this batch or answered already is a late or doubled answer: dropped.
      if (waiting.erase(result.userData0) == 0) continue;
      reply.results.push_back(std::move(result));
      took = true;
    }
    if (took && onResults) onResults(reply.results.size());
    if (waiting.empty()) break;
    // Results written just before the host ended are taken by the Receive above.
    if (hostGone && slice.empty()) {
      reply.outcome = BatchOutcome::kHostEnded;
      reply.reason = L"the scan host ended before answering the batch (" + channel_->DescribeStatus() + L")";
      return reply;
    }
    if (stopRequested_ && stopRequested_()) {
      reply.outcome = BatchOutcome::kStopped;
      reply.reason = L"the batch was given up when the scan was stopped";
      return reply;
    }
    if (::GetTickCount64() >= deadline) {
      reply.outcome = BatchOutcome::kTimedOut;
      reply.reason = L"no result within " + Seconds(timeoutMs) + L" (" + std::to_wstring(waiting.size()) +
                     L" of " + std::to_wstring(digests.size()) + L" outstanding; an engine did not return)";
      return reply;
    }
  }
  reply.outcome = BatchOutcome::kAnswered;
  return reply;
}

bool RecoveringSession::EndHost(DWORD milliseconds) {
  ready_ = false;
  if (!channel_ || !channel_->Host().IsStarted()) return false;
  // A host that ended by itself counts as ended without termination.
  if (!channel_->Host().IsRunning()) return true;
  if (channel_->Stop(milliseconds)) return true;
  channel_->Host().Terminate();
  return false;
}

bool RecoveringSession::Recover(DWORD readyTimeoutMs) {
  EndHost(kStuckHostStopMs);
  // Counts attempts, including those whose Start fails.
  ++restarts_;
  if (!Start(readyTimeoutMs)) {
    lastError_ = L"no fresh scan host after a lost batch: " + lastError_;
    return false;
  }
  return true;
}

bool RecoveringSession::Stop(DWORD milliseconds) {
  if (!channel_ || !channel_->Host().IsStarted()) return false;
  return EndHost(milliseconds);
}

}  // namespace Controller
}  // namespace Vx
