// Every field of the channel header corrupted in turn, against Corvane.exe in its own process.
//
// The mapping is whole pages and its result area ends on the view's last byte, so a host that
// read or wrote even one byte past the view would fault (the address space behind a view is not
// mapped) and end with an exception code instead of 0. Each case states the outcome the host owes
// the controller, and the view afterwards must equal, byte for byte, the view before plus exactly
// the writes that outcome allows.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "foundation/scoped_handle.h"
#include "testing/scripted_engine/engine_script.h"
#include "tests/robustness_channel/robustness_support.h"
#include "tests/robustness_channel/view_oracle.h"

namespace Vx {
namespace Testing {
namespace Channel {
namespace {

using Vx::ChannelHeader;
using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;

constexpr uint32_t kRequests = 3;
constexpr uint32_t kResultSlots = 4;
constexpr DWORD kBoundMs = 20000;
constexpr uint32_t kRequestSize = sizeof(Vx::ChannelRequest);

enum class Outcome {
  kRefused,        // the channel is not opened: not one byte changes
  kEngineRefused,  // opened, but the engine is not bound: errorCode 2, hostState 6
  kServes,         // the batch is answered into the result area
  kHoldsResults,   // the batch is answered, but the area has no room: nothing is written
  kReaderEnds,     // errorCode 4, the requests stay where they are
  kWorkerEnds,     // errorCode 5, nothing is written into the result area
};

// What a case may look at and change before the host starts.
struct Layout {
  ChannelHeader* header;
  uint8_t* view;
  uint32_t viewSize;
  uint32_t headerEnd;  // first byte behind the engine path's terminator
  const ChannelController* channel;
  Vx::VxUniqueHandle* extraEvent;  // an object a case creates for the host to find
  HANDLE* requestEvent;            // the event the test signals; a case may name another
};

struct SweepCase {
  const char* label;
  std::function<void(Layout&)> corrupt;
  Outcome outcome;
};

void FillText(wchar_t* field, size_t chars, wchar_t unit) {
  for (size_t i = 0; i < chars; ++i) field[i] = unit;
}

void WriteName(wchar_t (&field)[Vx::kChannelObjectNameChars], const std::wstring& name) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, name.data(), std::min(name.size(), Vx::kChannelObjectNameChars - 1) * sizeof(wchar_t));
}

// `chars` path characters from the engine path's start, then a terminator.
void WriteEnginePath(Layout& layout, size_t chars) {
  // Byte by byte, as the path starts at an odd offset: each UTF-16 unit low byte first.
  constexpr size_t kUnit = sizeof(wchar_t);
  uint8_t* at = layout.view + Vx::kEnginePathOffset;
  for (size_t i = 0; i < chars; ++i) {
    at[kUnit * i] = 'p';
    at[kUnit * i + 1] = 0;
  }
  at[kUnit * chars] = at[kUnit * chars + 1] = 0;
}

std::vector<SweepCase> Cases() {
  const uint32_t areaBytes = kResultSlots * Vx::kChannelResultSize;
  return {
      {"magic zero", [](Layout& l) { l.header->magic = 0; }, Outcome::kRefused},
      {"controllerPid zero", [](Layout& l) { l.header->controllerPid = 0; }, Outcome::kRefused},
      {"stopFlag with only its high bit", [](Layout& l) { l.header->stopFlag = 0x80; }, Outcome::kRefused},
      {"resultCapacity one record more than the view holds",
       [](Layout& l) { l.header->resultCapacity = kResultSlots + 1; }, Outcome::kWorkerEnds},
      {"resultCapacity zero", [](Layout& l) { l.header->resultCapacity = 0; }, Outcome::kHoldsResults},
      {"hostState and errorCode left at garbage",
       [](Layout& l) {
         l.header->hostState = 0xFFFFFFFF;
         l.header->errorCode = 0xA5A5A5A5;
       },
       Outcome::kServes},
      {"every engineFlags bit", [](Layout& l) { l.header->engineFlags = 0xFFFFFFFF; }, Outcome::kServes},
      {"requestOffset inside the header",
       [](Layout& l) {
         l.header->requestOffset = 0x40;
         l.header->requestLimit = 0x40 + (kRequests - 1) * kRequestSize;
       },
       Outcome::kServes},
      {"last request ends on the view's last byte",
       [](Layout& l) {
         l.header->requestOffset = l.viewSize - kRequests * kRequestSize;
         l.header->requestLimit = 0xFFFFFFFF;
       },
       Outcome::kServes},
      {"last request one byte past the view",
       [](Layout& l) {
         l.header->requestOffset = l.viewSize - kRequests * kRequestSize + 1;
         l.header->requestLimit = 0xFFFFFFFF;
       },
       Outcome::kReaderEnds},
      {"requestCount one record past the view",
       [](Layout& l) {
         l.header->requestOffset = l.viewSize - kRequests * kRequestSize;
         l.header->requestCount = kRequests + 1;
         l.header->requestLimit = 0xFFFFFFFF;
       },
       Outcome::kReaderEnds},
      {"requestRecordSize zero", [](Layout& l) { l.header->requestRecordSize = 0; }, Outcome::kRefused},
      {"resultRecordSize in the high bytes",
       [](Layout& l) { l.header->resultRecordSize = Vx::kChannelResultSize << 16; }, Outcome::kRefused},
      {"resultOffset right behind the engine path",
       [](Layout& l) { l.header->resultOffset = l.headerEnd; }, Outcome::kServes},
      {"resultOffset on the engine path's terminator",
       [](Layout& l) { l.header->resultOffset = l.headerEnd - sizeof(wchar_t); }, Outcome::kWorkerEnds},
      {"result area one byte past the view",
       [areaBytes](Layout& l) { l.header->resultOffset = l.viewSize - areaBytes + 1; }, Outcome::kWorkerEnds},
      {"requestEventName of the full 47 characters",
       [](Layout& l) {
         const std::wstring name = UniqueObjectName(L"ev47", Vx::kChannelObjectNameChars - 1);
         l.extraEvent->Reset(::CreateEventW(nullptr, FALSE, FALSE, name.c_str()));
         WriteName(l.header->requestEventName, name);
         *l.requestEvent = l.extraEvent->Get();
       },
       Outcome::kServes},
      {"resultEventName without terminator",
       [](Layout& l) { FillText(l.header->resultEventName, Vx::kChannelObjectNameChars, L'E'); },
       Outcome::kRefused},
      {"mutexName without terminator",
       [](Layout& l) { FillText(l.header->mutexName, Vx::kChannelObjectNameChars, L'M'); }, Outcome::kRefused},
      {"mutexName naming the request event",
       [](Layout& l) { WriteName(l.header->mutexName, l.channel->RequestEventName()); }, Outcome::kRefused},
      {"requestEventName naming the mutex",
       [](Layout& l) { WriteName(l.header->requestEventName, l.channel->MutexName()); }, Outcome::kRefused},
      {"enginePath of 519 characters, the most a path buffer holds",
       [](Layout& l) { WriteEnginePath(l, 519); }, Outcome::kEngineRefused},
  };
}

// Request `i` of the batch, the same wherever a case places it.
void WriteRequest(uint8_t* view, uint64_t at, uint32_t i) {
  const Vx::Controller::Digest digest = Vx::Controller::FilledDigest(0x33);
  const Vx::ChannelRequest request = Vx::Controller::MakeRequest(0x5100 + i, digest);
  std::memcpy(view + at, &request, sizeof(request));
}

class HeaderSweepTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(script_.Create()); }

  // Polls the header until `done` holds or the time is up.
  bool PollStatus(ChannelController& channel, const std::function<bool(const Vx::Controller::HostStatus&)>& done,
                  DWORD milliseconds) {
    const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
    for (;;) {
      if (done(channel.Status())) return true;
      if (::GetTickCount64() >= deadline) return false;
      ::Sleep(5);
    }
  }

  static ChannelOptions SweepOptions() {
    ChannelOptions options;
    options.enginePath = ScriptedEnginePath();
    options.hostPath = HostPath();
    options.requestCapacity = kRequests + 1;
    options.resultCapacity = kResultSlots;
    return options;
  }

  // Under the mutex: the result area moved to the view's end, the batch placed, the case's
  // corruption applied, and the batch placed again where a moved request offset points.
  static void LayOutCase(ChannelController& channel, const ChannelOptions& options, const SweepCase& c,
                         Vx::VxUniqueHandle* extraEvent, HANDLE* requestEvent) {
    ChannelController::HeaderLock lock(channel.Mutex());
    ChannelHeader* header = channel.RawHeader();
    const uint32_t viewSize = static_cast<uint32_t>(channel.RawViewSize());
    // The result area's last record ends on the view's last byte.
    header->resultOffset = viewSize - kResultSlots * Vx::kChannelResultSize;
    for (uint32_t i = 0; i < kRequests; ++i) {
      WriteRequest(channel.RawView(), header->requestOffset + i * kRequestSize, i);
    }
    header->requestCount = kRequests;
    Layout layout{header,
                  channel.RawView(),
                  viewSize,
                  static_cast<uint32_t>(Vx::kEnginePathOffset + (options.enginePath.size() + 1) * sizeof(wchar_t)),
                  &channel,
                  extraEvent,
                  requestEvent};
    const uint32_t placedAt = header->requestOffset;
    c.corrupt(layout);
    // Requests whose offset a case moved behind the header are written where the host will look.
    for (uint32_t i = 0; i < kRequests; ++i) {
      const uint64_t at = uint64_t(header->requestOffset) + i * kRequestSize;
      if (header->requestOffset == placedAt || header->requestOffset < Vx::kEnginePathOffset ||
          at + kRequestSize > viewSize) {
        continue;
      }
      WriteRequest(channel.RawView(), at, i);
    }
  }

  // A host that serves the channel: the batch signalled, the outcome awaited, and the writes it
  // allows added to `expected`; the host asked to stop.
  void AwaitServedOutcome(ChannelController& channel, Outcome outcome, HANDLE requestEvent,
                          const std::vector<uint8_t>& before, std::vector<uint8_t>* expected) {
    const uint32_t requestOffset = HeaderField(before, offsetof(ChannelHeader, requestOffset));
    const uint32_t requestCount = HeaderField(before, offsetof(ChannelHeader, requestCount));
    const uint32_t resultOffset = HeaderField(before, offsetof(ChannelHeader, resultOffset));
    ASSERT_TRUE(channel.WaitReady(kBoundMs)) << Narrow(channel.LastErrorText());
    ::SetEvent(requestEvent);
    SetHeaderField(expected, offsetof(ChannelHeader, hostState), Vx::kHostStateClosing);
    SetHeaderField(expected, offsetof(ChannelHeader, stopFlag), 1);
    switch (outcome) {
      case Outcome::kServes: {
        const std::vector<uint32_t> tags = RequestTags(before, requestOffset, requestCount);
        ASSERT_EQ(tags.size(), requestCount);
        EXPECT_TRUE(PollStatus(channel,
                               [&](const Vx::Controller::HostStatus& s) {
                                 return s.resultCount == requestCount && s.hostState == Vx::kHostStateWriteDone;
                               },
                               kBoundMs))
            << Narrow(channel.DescribeStatus());
        PlaceUnjudgedResults(expected, resultOffset, tags);
        SetHeaderField(expected, offsetof(ChannelHeader, resultCount), requestCount);
        SetHeaderField(expected, offsetof(ChannelHeader, requestCount), 0);
        SetHeaderField(expected, offsetof(ChannelHeader, errorCode), Vx::kChannelErrorNone);
        break;
      }
      case Outcome::kHoldsResults:
        EXPECT_TRUE(PollStatus(channel,
                               [](const Vx::Controller::HostStatus& s) {
                                 return s.requestCount == 0 && s.hostState == Vx::kHostStateWriteDone;
                               },
                               kBoundMs));
        // Long enough for several 10 ms retries of the full area.
        ::Sleep(100);
        SetHeaderField(expected, offsetof(ChannelHeader, requestCount), 0);
        SetHeaderField(expected, offsetof(ChannelHeader, errorCode), Vx::kChannelErrorNone);
        break;
      case Outcome::kReaderEnds:
        SetHeaderField(expected, offsetof(ChannelHeader, errorCode), Vx::kChannelErrorRequestOutOfBounds);
        break;
      case Outcome::kWorkerEnds:
        EXPECT_TRUE(PollStatus(channel, [](const Vx::Controller::HostStatus& s) { return s.stopFlag != 0; },
                               kBoundMs));
        SetHeaderField(expected, offsetof(ChannelHeader, requestCount), 0);
        SetHeaderField(expected, offsetof(ChannelHeader, errorCode), Vx::kChannelErrorResultArea);
        break;
      default:
        break;
    }
    if (outcome == Outcome::kServes || outcome == Outcome::kHoldsResults) {
      ASSERT_TRUE(channel.RequestStop());
    }
    ::SetEvent(requestEvent);  // a reader still waiting sees the stop
  }

  // The host ended cleanly, the view holds exactly `expected`, and the engine was started only for
  // a channel that opened, with the header's flags unchanged.
  void ExpectEnd(ChannelController& channel, Outcome outcome, const std::vector<uint8_t>& expected,
                 uint32_t engineFlags) {
    DWORD exitCode = 0xFFFFFFFF;
    ASSERT_TRUE(channel.Host().WaitForExit(kBoundMs, &exitCode)) << "the host did not end";
    EXPECT_EQ(exitCode, 0u) << "a host that faulted ends with its exception code";
    EXPECT_EQ(FirstDifference(expected, SnapshotView(channel)), "");
    const bool bound = outcome != Outcome::kRefused && outcome != Outcome::kEngineRefused;
    EXPECT_EQ(script_->initCalls, bound ? 1u : 0u);
    if (bound) {
      EXPECT_EQ(script_->initFlags, engineFlags);
    }
  }

  Vx::Testing::EngineScriptMapping script_;
};

TEST_F(HeaderSweepTest, EachCorruptedFieldGetsItsOutcomeAndNoByteOutsideItChanges) {
  for (const SweepCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    script_->initCalls = 0;
    script_->initFlags = 0;
    const ChannelOptions options = SweepOptions();
    ChannelController channel(options);
    ASSERT_TRUE(channel.Create()) << Narrow(channel.LastErrorText());

    Vx::VxUniqueHandle extraEvent;
    HANDLE requestEvent = channel.RequestEventHandle();
    LayOutCase(channel, options, c, &extraEvent, &requestEvent);
    const std::vector<uint8_t> before = SnapshotView(channel);
    const uint32_t engineFlags = HeaderField(before, offsetof(ChannelHeader, engineFlags));

    ASSERT_TRUE(channel.StartHost()) << Narrow(channel.LastErrorText());
    std::vector<uint8_t> expected = before;
    if (c.outcome == Outcome::kRefused || c.outcome == Outcome::kEngineRefused) {
      EXPECT_FALSE(channel.WaitReady(kBoundMs));
      if (c.outcome == Outcome::kEngineRefused) {
        SetHeaderField(&expected, offsetof(ChannelHeader, errorCode), Vx::kChannelErrorEngineBinding);
        SetHeaderField(&expected, offsetof(ChannelHeader, hostState), Vx::kHostStateClosing);
      }
    } else {
      ASSERT_NO_FATAL_FAILURE(AwaitServedOutcome(channel, c.outcome, requestEvent, before, &expected));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEnd(channel, c.outcome, expected, engineFlags));
  }
}

}  // namespace
}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
