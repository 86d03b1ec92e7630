// Requests in, results out: batching, order, the result area's room, and what the host does with a
// header that claims more than the mapping holds.
#include "tests/host/host_fixture.h"

#include <algorithm>
#include <cstring>

namespace Vx {
namespace Testing {
namespace Host {
namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;
using Vx::Controller::ScanResult;

class HostChannelTest : public HostFixture {};

uint32_t Read32(const Vx::ScanItem& item, size_t offset) {
  uint32_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&item) + offset, 4);
  return value;
}

TEST_F(HostChannelTest, ThreeRequestsMakeOneEngineCallAndThreeResultsInOrder) {
  script_->verdicts[0] = 3;
  script_->verdicts[1] = 4;
  script_->verdicts[2] = 6;
  wcscpy(script_->names[0], L"nd-%u");
  wcscpy(script_->names[1], L"qm-%u");
  wcscpy(script_->names[2], L"qh-%u");
  ChannelOptions options;
  options.engineFlags = Vx::ENGINE_ND | Vx::ENGINE_QH;
  ChannelController& channel = StartReadyChannel(options);

  // A wake-up with nothing to read changes nothing.
  channel.SignalRequestEvent();
  ::Sleep(300);
  EXPECT_EQ(channel.Status().hostState, Vx::kHostStateReady);
  EXPECT_EQ(script_->queryCalls, 0u);

  const uint32_t tags[3] = {30, 10, 20};
  std::vector<Vx::ChannelRequest> requests;
  for (int i = 0; i < 3; ++i) requests.push_back(Request(tags[i], static_cast<uint8_t>(0x40 * i)));
  ASSERT_TRUE(channel.Submit(requests));
  std::vector<ScanResult> results;
  ASSERT_TRUE(channel.ReceiveAll(&results, 20000)) << channel.LastErrorText();

  EXPECT_EQ(script_->initFlags, Vx::ENGINE_ND | Vx::ENGINE_QH);
  ASSERT_EQ(script_->queryCalls, 1u);
  EXPECT_EQ(script_->queryCounts[0], 3u);
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].userData0, tags[i]);
    EXPECT_EQ(results[i].ndVerdict, 3u);
    EXPECT_EQ(results[i].qmVerdict, 4u);
    EXPECT_EQ(results[i].qhVerdict, 6u);
    EXPECT_EQ(results[i].ndThreatName, L"nd-" + std::to_wstring(tags[i]));
    EXPECT_EQ(results[i].qhThreatName, L"qh-" + std::to_wstring(tags[i]));

    // What reached the engine, byte for byte: the reserved request bytes are nowhere.
    const Vx::ScanItem& item = script_->items[i];
    EXPECT_EQ(Read32(item, 0), requests[i].userData0);
    EXPECT_EQ(Read32(item, 4), requests[i].userData1);
    EXPECT_EQ(Read32(item, 8), requests[i].userData2);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&item) + 12, requests[i].digest, 16), 0);
    EXPECT_EQ(Read32(item, 28), 1u);
    EXPECT_EQ(Read32(item, 32), 1u);
    EXPECT_EQ(Read32(item, 36), 1u);
    const uint8_t* names = reinterpret_cast<const uint8_t*>(&item) + 40;
    EXPECT_EQ(std::count(names, names + 192, 0), 192);
  }
  EXPECT_EQ(channel.Status().errorCode, Vx::kChannelErrorNone);
  // The host signals the results while it still writes them (state 4) and reports 5 after that.
  bool sawAbandoned = false;
  EXPECT_TRUE(PollHeader([](const Vx::ChannelHeader& h, HostFixture*) { return h.hostState == Vx::kHostStateWriteDone; },
                         20000, 0, &sawAbandoned));

  DWORD exitCode = 1;
  ASSERT_TRUE(channel.Stop(20000, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(channel.Status().hostState, Vx::kHostStateClosing);
  EXPECT_EQ(script_->uninitCalls, 1u);
  EXPECT_EQ(script_->cancelCalls, 0u);
}

// The host writes hostState 1 and then signals readiness on the result event. Held on the
// mutex before it has opened, the host is caught between the two steps by writing them here in its
// place: WaitReady must take the signal with the state, and the host's own (late) readiness signal
// must not make a later Receive answer "nothing" before its time.
TEST_F(HostChannelTest, ReadinessLeavesNoSignalThatEndsAReceive) {
  ChannelController& channel = MakeChannel();
  {
    ChannelController::HeaderLock lock(channel.Mutex());
    ASSERT_TRUE(lock.Locked());
    ASSERT_TRUE(channel.StartHost()) << channel.LastErrorText();
    channel.RawHeader()->hostState = Vx::kHostStateReady;
    ::SetEvent(channel.ResultEventHandle());
    ASSERT_TRUE(channel.WaitReady(20000)) << channel.LastErrorText();
    EXPECT_EQ(::WaitForSingleObject(channel.ResultEventHandle(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "WaitReady left the readiness signal pending";
  }
  // The host now opens, writes hostState 1 again and signals again: a signal with nothing behind it.
  script_->queryMode = Vx::Testing::kQueryBlock;
  script_->blockLimitMs = 60000;
  ASSERT_TRUE(channel.Submit({Request(41, 0)}));
  ASSERT_EQ(::WaitForSingleObject(script_.EnteredEvent(), 20000), WAIT_OBJECT_0);
  // The engine answers only now, so a wait that took that signal for results finds nothing.
  script_.Release();
  std::vector<ScanResult> results;
  ASSERT_TRUE(channel.Receive(&results, 20000)) << channel.DescribeStatus();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].userData0, 41u);
}

// The host keeps its batch buffers from batch to batch: no batch may see anything of an earlier
// one, neither in the items the engine gets nor in the results, whatever the engine answers.
TEST_F(HostChannelTest, EveryBatchStartsCleanInBuffersKeptFromTheLastOnes) {
  struct Batch {
    uint32_t queryMode;
    uint32_t count;
  };
  const Batch batches[] = {
      {Vx::Testing::kQueryAnswer, 3}, {Vx::Testing::kQueryAnswer, 3}, {Vx::Testing::kQueryAnswer, 2},
      {Vx::Testing::kQueryAnswerFalse, 3}, {Vx::Testing::kQueryAnswer, 1},
  };
  script_->verdicts[0] = 6;
  script_->verdicts[1] = 5;
  script_->verdicts[2] = 4;
  wcscpy(script_->names[0], L"nd-%u-long-enough-to-fill-it");
  wcscpy(script_->names[1], L"qm-%u");
  wcscpy(script_->names[2], L"qh-%u");
  ChannelController& channel = StartReadyChannel();
  uint32_t tag = 100;
  uint32_t itemsBefore = 0;
  for (const Batch& b : batches) {
    SCOPED_TRACE(tag);
    script_->queryMode = b.queryMode;
    std::vector<Vx::ChannelRequest> requests;
    for (uint32_t i = 0; i < b.count; ++i) requests.push_back(Request(tag + i, static_cast<uint8_t>(tag + i)));
    ASSERT_TRUE(channel.Submit(requests));
    std::vector<ScanResult> results;
    ASSERT_TRUE(channel.ReceiveAll(&results, 20000)) << channel.LastErrorText();
    ASSERT_EQ(results.size(), b.count);
    const bool answered = b.queryMode == Vx::Testing::kQueryAnswer;
    for (uint32_t i = 0; i < b.count; ++i) {
      EXPECT_EQ(results[i].userData0, tag + i);
      EXPECT_EQ(results[i].ndVerdict, answered ? 6u : 1u);
      EXPECT_EQ(results[i].qhVerdict, answered ? 4u : 1u);
      const std::wstring t = std::to_wstring(tag + i);
      EXPECT_EQ(results[i].ndThreatName, answered ? (L"nd-" + t + L"-long-enough-to-fill-it").substr(0, 31) : L"");
      EXPECT_EQ(results[i].qmThreatName, answered ? L"qm-" + t : L"");
      // What the engine was handed: this request's words and digest, verdicts 1, no names.
      const Vx::ScanItem& item = script_->items[itemsBefore + i];
      EXPECT_EQ(Read32(item, 0), tag + i);
      EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&item) + 12, requests[i].digest, 16), 0);
      EXPECT_EQ(Read32(item, 28), 1u);
      EXPECT_EQ(Read32(item, 36), 1u);
      const uint8_t* names = reinterpret_cast<const uint8_t*>(&item) + 40;
      EXPECT_EQ(std::count(names, names + 192, 0), 192);
    }
    itemsBefore += b.count;
    tag += 100;
  }
}

TEST_F(HostChannelTest, FullResultAreaWaitsForRoomAndKeepsOrder) {
  ChannelOptions options;
  options.resultCapacity = 2;
  ChannelController& channel = StartReadyChannel(options);
  std::vector<Vx::ChannelRequest> requests;
  for (uint32_t i = 0; i < 5; ++i) requests.push_back(Request(100 + i, 0));
  ASSERT_TRUE(channel.Submit(requests));

  std::vector<size_t> chunks;
  std::vector<uint32_t> order;
  const ULONGLONG deadline = ::GetTickCount64() + 20000;
  while (order.size() < 5 && ::GetTickCount64() < deadline) {
    std::vector<ScanResult> results;
    if (!channel.Receive(&results, 1000)) continue;
    chunks.push_back(results.size());
    for (const ScanResult& r : results) order.push_back(r.userData0);
  }
  EXPECT_EQ(chunks, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(order, (std::vector<uint32_t>{100, 101, 102, 103, 104}));
  EXPECT_EQ(script_->queryCalls, 1u);
}

struct RequestAreaCase {
  const wchar_t* label;
  // Changes the header after the host is ready; gets the view's size.
  void (*corrupt)(Vx::ChannelHeader* header, uint32_t viewSize);
  uint32_t count;
  bool answered;
};

TEST_F(HostChannelTest, RequestRecordsBeyondTheLimitOrTheViewEndTheReader) {
  const RequestAreaCase cases[] = {
      {L"last record starts exactly at the limit",
       [](Vx::ChannelHeader* h, uint32_t) { h->requestLimit = h->requestOffset + 2 * 36; }, 3, true},
      {L"last record starts one byte beyond the limit",
       [](Vx::ChannelHeader* h, uint32_t) { h->requestLimit = h->requestOffset + 2 * 36 - 1; }, 3, false},
      {L"record crosses the end of the view",
       [](Vx::ChannelHeader* h, uint32_t size) {
         h->requestOffset = size - 36 - 20;
         h->requestLimit = 0xFFFFFFFF;
       },
       2, false},
      {L"count reaching far past the view",
       [](Vx::ChannelHeader* h, uint32_t) { h->requestLimit = 0xFFFFFFFF; }, 0, false},
      {L"offset wrapping the 32-bit range",
       [](Vx::ChannelHeader* h, uint32_t) {
         h->requestOffset = 0xFFFFFFF0;
         h->requestLimit = 0xFFFFFFFF;
       },
       1, false},
  };
  for (const RequestAreaCase& c : cases) {
    SCOPED_TRACE(c.label);
    script_->queryCalls = 0;
    script_->itemsSeen = 0;
    script_->queryMode = c.answered ? Vx::Testing::kQueryAnswer : Vx::Testing::kQueryBlock;
    script_->blockLimitMs = 60000;
    script_.Rearm();
    ChannelController& channel = StartReadyChannel();
    const uint32_t count = c.count ? c.count : 0xFFFFFFFF;
    if (!c.answered) {
      // The query worker is parked inside the engine with a batch of its own, so no take of the
      // mutex but this test's comes between the reader's end and the test's look at the mutex.
      ASSERT_TRUE(channel.Submit({Request(1, 0)}));
      ASSERT_EQ(::WaitForSingleObject(script_.EnteredEvent(), 20000), WAIT_OBJECT_0);
    }
    {
      ChannelController::HeaderLock lock(channel.Mutex());
      Vx::ChannelHeader* header = channel.RawHeader();
      std::vector<Vx::ChannelRequest> requests;
      for (uint32_t i = 0; i < 3; ++i) requests.push_back(Request(7 + i, 0));
      std::memcpy(channel.RawView() + header->requestOffset, requests.data(), 3 * 36);
      c.corrupt(header, static_cast<uint32_t>(channel.RawViewSize()));
      header->requestCount = count;
    }
    channel.SignalRequestEvent();
    if (c.answered) {
      std::vector<ScanResult> results;
      ASSERT_TRUE(channel.Receive(&results, 20000));
      ASSERT_EQ(results.size(), 3u);
      EXPECT_EQ(results[2].userData0, 9u);
      EXPECT_TRUE(channel.Stop(20000));
      continue;
    }
    // The reader takes the mutex twice on the way out and must release it as often. Its epilogue
    // raises stopFlag as the last thing it does under the mutex; the take of ours that first sees
    // it would find the mutex abandoned had the ended reader kept a take.
    bool sawAbandoned = false;
    EXPECT_TRUE(PollHeader([](const Vx::ChannelHeader& h, HostFixture*) { return h.stopFlag != 0; }, 20000, 0,
                           &sawAbandoned));
    EXPECT_FALSE(sawAbandoned);
    EXPECT_EQ(channel.Status().errorCode, Vx::kChannelErrorRequestOutOfBounds);
    script_.Release();
    EXPECT_EQ(WaitHostExit(), 0);
    const Vx::Controller::HostStatus status = channel.Status();
    EXPECT_EQ(status.requestCount, count);
    EXPECT_EQ(status.hostState, Vx::kHostStateClosing);
    // Only the parked batch reached the engine.
    EXPECT_EQ(script_->queryCalls, 1u);
    EXPECT_EQ(script_->itemsSeen, 1u);
  }
}

struct ResultAreaCase {
  const wchar_t* label;
  void (*corrupt)(Vx::ChannelHeader* header, uint32_t viewSize);
};

TEST_F(HostChannelTest, ResultAreaThatCannotHoldTheResultsEndsTheWorker) {
  const ResultAreaCase cases[] = {
      {L"resultCount above resultCapacity", [](Vx::ChannelHeader* h, uint32_t) { h->resultCount = 3; }},
      {L"area over the header", [](Vx::ChannelHeader* h, uint32_t) { h->resultOffset = 0x40; }},
      {L"area past the end of the view",
       [](Vx::ChannelHeader* h, uint32_t size) { h->resultOffset = size - 208; }},
      {L"offset that wraps in 32 bits",
       [](Vx::ChannelHeader* h, uint32_t) { h->resultOffset = 0xFFFFFF40; }},
      {L"capacity far beyond the view",
       [](Vx::ChannelHeader* h, uint32_t) {
         h->resultCapacity = 0xFFFFFFFF;
         h->resultCount = 0x7FFFFFFF;
       }},
  };
  for (const ResultAreaCase& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelOptions options;
    options.resultCapacity = 2;
    ChannelController& channel = StartReadyChannel(options);
    std::vector<uint8_t> before;
    {
      ChannelController::HeaderLock lock(channel.Mutex());
      Vx::ChannelHeader* header = channel.RawHeader();
      c.corrupt(header, static_cast<uint32_t>(channel.RawViewSize()));
      const Vx::ChannelRequest requests[2] = {Request(1, 0), Request(2, 0)};
      std::memcpy(channel.RawView() + header->requestOffset, requests, sizeof(requests));
      header->requestCount = 2;
      // Everything from the names on is the controller's: the host must not write a byte of it.
      before = ViewBytes(offsetof(Vx::ChannelHeader, requestEventName));
    }
    channel.SignalRequestEvent();
    // The worker's epilogue raises stopFlag; the reader sees it on the next wake-up. Until then
    // only this test takes the mutex, so a worker that ended still owning it shows as abandoned.
    bool sawAbandoned = false;
    EXPECT_TRUE(PollHeader([](const Vx::ChannelHeader& h, HostFixture*) { return h.stopFlag != 0; }, 20000,
                           500, &sawAbandoned));
    EXPECT_FALSE(sawAbandoned);
    EXPECT_EQ(channel.Status().errorCode, Vx::kChannelErrorResultArea);
    channel.SignalRequestEvent();
    EXPECT_EQ(WaitHostExit(), 0);
    std::vector<uint8_t> after = ViewBytes(offsetof(Vx::ChannelHeader, requestEventName));
    EXPECT_TRUE(after == before);
  }
}

}  // namespace
}  // namespace Host
}  // namespace Testing
}  // namespace Vx
