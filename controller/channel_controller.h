// The controller's side of the scan host's shared-memory channel: creates the mapping, both events
// and the mutex with unique names, lays the header out, starts Corvane.exe, submits digests, takes
// results as they come and stops the host.
//
// Typical use:
//   Vx::Controller::ChannelOptions options;
//   options.hostPath = L"C:\\suite\\Corvane.exe";   // default: Corvane.exe beside this program
//   options.enginePath = L"C:\\suite\\Tessark.dll";
//   options.engineFlags = Vx::ENGINE_ND | Vx::ENGINE_QM;
//   Vx::Controller::ChannelController channel(options);
//   if (!channel.Create() || !channel.StartHost() || !channel.WaitReady(30000)) {
//     report(channel.DescribeStatus());          // e.g. "closed; the engine library could not ..."
//     return;
//   }
//   std::vector<uint32_t> tags;                  // tags[i] is the userData0 given to digests[i]
//   channel.SubmitDigests(digests, &tags);
//   std::vector<Vx::Controller::ScanResult> results;
//   channel.ReceiveAll(&results, 60000);         // each result carries its request's tag
//   channel.Stop(10000);                         // stopFlag, then wait for the host to end
//
// Threading: one ChannelController belongs to one thread. The destructor stops a host that still
// runs (stopFlag, then a bounded wait, then termination), so no host outlives its controller.
//
// Tests reach the raw bytes through RawHeader()/RawView() while holding a HeaderLock, and may leave a
// named object out through ChannelOptions to see how the host treats a malformed channel.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "controller/binding_diagnosis.h"
#include "controller/host_process.h"
#include "foundation/mutex.h"
#include "controller/tag_table.h"
#include "foundation/non_copyable.h"
#include "foundation/scoped_handle.h"
#include "host/batch_buffer.h"
#include "host/channel_layout.h"

namespace Vx {
namespace Controller {

struct ChannelOptions {
  std::wstring enginePath;        // written into the header; the host loads this engine hub
  uint32_t engineFlags = 0;       // engine-selection bits (ENGINE_QM, ENGINE_QH, ENGINE_ND)
  uint32_t requestCapacity = 1024;  // request records the request area holds
  uint32_t resultCapacity = 1024;   // written to resultCapacity
  std::wstring hostPath;          // empty: Corvane.exe beside the running program
  std::wstring channelName;       // empty: a unique mapping name
  // Leaving one out lets a test see the host refuse the channel.
  bool createRequestEvent = true;
  bool createResultEvent = true;
  bool createMutex = true;
};

// A file's MD5 digest, exactly the 16 bytes a request record carries: a digest of another length
// does not convert to it.
using Digest = std::array<uint8_t, sizeof(ChannelRequest::digest)>;
static_assert(sizeof(Digest) == 16, "a digest is 16 bytes, as in every record that carries one");
static_assert(!std::is_constructible<Digest, std::vector<uint8_t>>::value, "no digest of a run-time length");

// A digest of one byte repeated, for batches whose files are made up.
inline Digest FilledDigest(uint8_t byte) {
  Digest digest;
  digest.fill(byte);
  return digest;
}

struct ScanResult {
  uint32_t userData0 = 0;  // the tag of the request this answers
  uint32_t ndVerdict = 0;
  uint32_t qmVerdict = 0;
  uint32_t qhVerdict = 0;
  std::wstring ndThreatName;
  std::wstring qmThreatName;
  std::wstring qhThreatName;
  // Whether the channel's engineFlags selected each engine. One that was not selected was never
  // asked: its verdict field holds only the host's preset 1, no answer of that engine, and
  // VerdictText calls it "off". A selected engine's 0 is its failure for this file: its lookup of
  // the batch failed (on a batch every engine failed, all of them are 0) or left the file out.
  bool ndSelected = true;
  bool qmSelected = true;
  bool qhSelected = true;
};

struct HostStatus {
  uint32_t hostState = 0;
  uint32_t errorCode = 0;
  uint8_t stopFlag = 0;
  uint32_t requestCount = 0;
  uint32_t resultCount = 0;
};

// The words for the codes the host writes into the header.
std::wstring HostStateText(uint32_t hostState);
std::wstring ErrorCodeText(uint32_t errorCode);

ChannelRequest MakeRequest(uint32_t userData0, const Digest& digest);
// A result as the host wrote it, each engine marked selected or not by `engineFlags`.
ScanResult ToScanResult(const ChannelResult& record, uint32_t engineFlags = 0x7);
// The same into an existing result, reusing its names' storage.
void FillScanResult(const ChannelResult& record, uint32_t engineFlags, ScanResult* result);
// One engine's answer in words: "off" when it was not selected, else "no answer" (0),
// "no verdict" (1), "clean" (3), "grey" (4), "suspicious" (5), "malicious" (6).
std::wstring VerdictText(bool selected, uint32_t verdict);

class ChannelController : private VxNonCopyable {
 public:
  // Holds the named mutex for as long as it lives (re-entrant, like the host's own takes).
  class HeaderLock : private VxNonCopyable {
   public:
    explicit HeaderLock(VxMutex* mutex);
    ~HeaderLock();
    bool Locked() const { return locked_; }

   private:
    VxMutex* mutex_;  // weak
    bool locked_;
  };

  explicit ChannelController(const ChannelOptions& options);
  ~ChannelController();

  // Creates the mapping (sized for the header, the engine path and both areas), the events and
  // the mutex, and fills the header. False (see LastErrorText) when any of them already existed or
  // could not be made.
  bool Create();

  // Starts the host with "--shm=<mapping name>".
  bool StartHost();
  // Starts the host with exactly these arguments after the program name.
  bool StartHostWithArguments(const std::wstring& arguments);

  // True once the host reports hostState 1 to 5 and its readiness signal on the result event has
  // been taken (so no stale signal is left for Receive), before `milliseconds` pass; false when it
  // reports 6 (closed, e.g. after error 2), ended first, or the time ran out (DescribeStatus says
  // which).
  bool WaitReady(DWORD milliseconds);

  // Appends the records to the request area behind any the host has not taken yet, sets
  // requestCount and signals the request event. False, writing nothing, when they do not fit.
  bool Submit(const std::vector<ChannelRequest>& requests);
  // Gives each digest a fresh tag (userData0) and submits them; tags[i] belongs to digests[i].
  bool SubmitDigests(const std::vector<Digest>& digests, std::vector<uint32_t>* tags);

  // Waits up to `milliseconds` for results: on each result event it takes every result record in
  // the area and resets resultCount. True as soon as at least one result was taken; false only when
  // the time is up or the host has ended with nothing taken (a signal with nothing behind it does
  // not end the wait).
  bool Receive(std::vector<ScanResult>* results, DWORD milliseconds);
  // Receives until every submitted tag has been answered, the time is up or the host has ended
  // with nothing left in the area. True when nothing is outstanding.
  bool ReceiveAll(std::vector<ScanResult>* results, DWORD milliseconds);
  size_t Outstanding() const { return outstanding_.Size(); }

  // Sets stopFlag under the mutex and signals the request event.
  bool RequestStop();
  // RequestStop, then waits for the host to end. True when it ended within the time.
  bool Stop(DWORD milliseconds, DWORD* exitCode = nullptr);

  HostStatus Status();

  // What this controller has done with the channel's kernel objects so far: its own takes of the
  // named mutex (not the ones tests make through HeaderLock) and request-event signals.
  struct KernelCounts {
    uint64_t mutexTakes = 0;
    uint64_t signals = 0;
  };
  const KernelCounts& Counts() const { return counts_; }
  // "hostState 6 (closed), errorCode 2 (...)" plus whether the host still runs and its exit code;
  // after error 2 also which step of binding the engine hub failed (DiagnoseEngineBinding).
  std::wstring DescribeStatus();
  // Which step of binding the engine hub fails for this channel's host and engine path, checked on
  // this side (binding_diagnosis.h).
  BindingDiagnosis DiagnoseEngineBinding() const;
  const std::wstring& LastErrorText() const { return lastError_; }

  HostProcess& Host() { return host_; }
  const std::wstring& ChannelName() const { return mappingName_; }
  const std::wstring& RequestEventName() const { return requestEventName_; }
  const std::wstring& ResultEventName() const { return resultEventName_; }
  const std::wstring& MutexName() const { return mutexName_; }

  // Raw access, for tests that lay out or corrupt the bytes themselves. Hold a HeaderLock.
  ChannelHeader* RawHeader() { return reinterpret_cast<ChannelHeader*>(view_.Get()); }
  uint8_t* RawView() { return static_cast<uint8_t*>(view_.Get()); }
  size_t RawViewSize() const { return viewSize_; }
  VxMutex* Mutex() { return mutex_.get(); }
  HANDLE RequestEventHandle() const { return requestEvent_.Get(); }
  HANDLE ResultEventHandle() const { return resultEvent_.Get(); }
  void SignalRequestEvent();
  // Takes the result records in the area as they stand, under the mutex, and resets resultCount.
  std::vector<ChannelResult> TakeRawResults();

 private:
  bool Fail(const std::wstring& text);
  // Takes what the area holds now; true when that was at least one record.
  bool TakeResults(std::vector<ScanResult>* results);
  // Copies the area's records into takeBuffer_ under the mutex and resets resultCount; their number.
  size_t TakeIntoBuffer();
  bool CreateNamedEvent(const std::wstring& name, VxUniqueHandle* event);

  ChannelOptions options_;
  std::wstring mappingName_, requestEventName_, resultEventName_, mutexName_;
  VxUniqueHandle mapping_;
  VxUniqueView view_;
  size_t viewSize_ = 0;
  VxUniqueHandle requestEvent_;
  VxUniqueHandle resultEvent_;
  std::unique_ptr<VxMutex> mutex_;
  HostProcess host_;
  bool readySignalTaken_ = false;  // WaitReady has taken the host's readiness signal
  TagTable outstanding_;
  BatchBuffer<ChannelResult> takeBuffer_;  // sized for the whole view at Create
  KernelCounts counts_;
  uint32_t nextTag_ = 1;
  std::wstring lastError_;
};

}  // namespace Controller
}  // namespace Vx
