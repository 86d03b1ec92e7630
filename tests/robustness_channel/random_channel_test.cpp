// Two thousand random channel headers and request areas from a fixed seed, each served by the scan
// host's channel in this process (the same code Corvane.exe runs; a process start per case would
// cost a second under Wine).
//
// Every case is judged by a model of the channel's published rules, worked out from the bytes the
// host is given: whether the channel opens, whether the engine is bound, whether the batch is read
// or refused (error 4), where its results land or why they cannot (error 5). The view afterwards
// must equal the model's view byte for byte. The view is whole pages, so a read or write past its
// end faults; the filter below then names the case before the program dies.
//
// About two thirds of the cases whose first batch is served whole go on with one to three more batches
// of other sizes on the same channel, each judged when it is done: the host keeps its batch
// buffers from batch to batch, and nothing of an earlier batch may show in a later one.
//
// VX_RANDOM_CASES=N runs N cases (default 2000); VX_RANDOM_CASE=K runs only case K, to replay one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "foundation/ref_counted.h"
#include "foundation/thread.h"
#include "host/shm_channel.h"
#include "tests/robustness_channel/robustness_support.h"
#include "tests/robustness_channel/view_oracle.h"

namespace Vx {
namespace Testing {
namespace Channel {
namespace {

using Vx::ChannelHeader;
using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;

constexpr uint32_t kSeed = 0x5EED1A7E;
constexpr DWORD kBoundMs = 10000;

volatile LONG g_currentCase = -1;

LONG WINAPI NameTheCaseThatFaulted(EXCEPTION_POINTERS* info) {
  std::printf("random channel case %ld faulted with exception 0x%08lX (replay: VX_RANDOM_CASE=%ld)\n",
              g_currentCase, info->ExceptionRecord->ExceptionCode, g_currentCase);
  std::fflush(stdout);
  return EXCEPTION_CONTINUE_SEARCH;
}

uint32_t EnvironmentNumber(const wchar_t* name, uint32_t fallback) {
  wchar_t text[32];
  const DWORD n = ::GetEnvironmentVariableW(name, text, 32);
  if (n == 0 || n >= 32) return fallback;
  return static_cast<uint32_t>(std::wcstoul(text, nullptr, 10));
}

// The generator: a valid channel from the controller library, then each field replaced with some
// probability by a value from the edges that matter (the view's end, the header's end, the limit,
// the 32-bit range) or by noise.
class CaseGenerator {
 public:
  explicit CaseGenerator(uint32_t caseNumber) : random_(kSeed ^ (caseNumber * 0x9E3779B9u)) {}

  ChannelOptions Options(const std::wstring& enginePath) {
    ChannelOptions options;
    options.enginePath = enginePath;
    options.requestCapacity = requestCapacity_ = Below(13);
    options.resultCapacity = Below(13);
    return options;
  }

  uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(random_() % n) : 0; }
  bool Chance(uint32_t outOf) { return Below(outOf) == 0; }
  uint32_t Any() { return static_cast<uint32_t>(random_()); }
  uint32_t Near(uint64_t value) {
    const int64_t shifted = static_cast<int64_t>(value) + static_cast<int64_t>(Below(5)) - 2;
    return static_cast<uint32_t>(shifted);
  }

  uint32_t Offset(uint32_t valid, uint32_t viewSize, uint32_t headerEnd) {
    switch (Below(8)) {
      case 0: return Any();
      case 1: return Below(viewSize);
      case 2: return Near(headerEnd);
      case 3: return Near(viewSize - 36 * (1 + Below(4)));
      case 4: return Near(viewSize - 208 * (1 + Below(4)));
      case 5: return 0xFFFFFFFF - Below(300);
      case 6: return Below(0x155);
      default: return valid;
    }
  }

  void Corrupt(ChannelController& channel, const std::wstring& enginePath) {
    ChannelController::HeaderLock lock(channel.Mutex());
    ChannelHeader* h = channel.RawHeader();
    uint8_t* view = channel.RawView();
    const uint32_t viewSize = static_cast<uint32_t>(channel.RawViewSize());
    const uint32_t headerEnd = static_cast<uint32_t>(Vx::kEnginePathOffset + (enginePath.size() + 1) * 2);

    // The request and result areas are noise, so every read of them gives fresh tags.
    for (uint32_t at = headerEnd; at < viewSize; ++at) view[at] = static_cast<uint8_t>(random_());

    // Fields checked when the channel opens: rarely wrong each, so about a third of the cases open.
    if (Chance(24)) h->magic = Chance(2) ? Any() : Near(Vx::kChannelMagic);
    if (Chance(24)) h->controllerPid = Chance(2) ? 0 : Any() | 0x40000000;
    if (Chance(24)) h->stopFlag = static_cast<uint8_t>(1 + Below(255));
    if (Chance(24)) h->requestRecordSize = Chance(2) ? Any() : Near(36);
    if (Chance(24)) h->resultRecordSize = Chance(2) ? Any() : Near(208);
    CorruptName(h->requestEventName, channel);
    CorruptName(h->resultEventName, channel);
    CorruptName(h->mutexName, channel);
    if (Chance(16)) CorruptEnginePath(view, viewSize);

    // Fields read per batch: often wrong.
    if (Chance(2)) h->requestOffset = Offset(h->requestOffset, viewSize, headerEnd);
    switch (Below(6)) {
      case 0: h->requestCount = 0; break;
      case 1: h->requestCount = Any(); break;
      case 2: h->requestCount = (viewSize - h->requestOffset) / 36 + Below(3); break;
      default: h->requestCount = 1 + Below(std::max<uint32_t>(requestCapacity_, 1)); break;
    }
    if (Chance(2)) {
      const uint64_t last = uint64_t(h->requestOffset) + (uint64_t(h->requestCount) - 1) * 36;
      switch (Below(4)) {
        case 0: h->requestLimit = Any(); break;
        case 1: h->requestLimit = 0xFFFFFFFF; break;
        default: h->requestLimit = Near(last); break;
      }
    }
    if (Chance(2)) h->resultOffset = Offset(h->resultOffset, viewSize, headerEnd);
    if (Chance(2)) {
      switch (Below(4)) {
        case 0: h->resultCapacity = Any(); break;
        case 1: h->resultCapacity = 0; break;
        default:
          h->resultCapacity = h->resultOffset < viewSize ? Near((viewSize - h->resultOffset) / 208) : Below(20);
          break;
      }
    }
    if (Chance(2)) h->resultCount = Chance(3) ? Any() : Near(h->resultCapacity);
    // Never 1 to 6: those are the host's own states, and the test waits for them.
    h->hostState = Chance(2) ? 0 : 7 + Below(0xFFFFFF00);
    h->errorCode = Any();
    h->engineFlags = Any();
  }

 private:
  void CorruptName(wchar_t (&field)[Vx::kChannelObjectNameChars], ChannelController& channel) {
    if (!Chance(20)) return;
    std::wstring name;
    switch (Below(5)) {
      case 0:  // no terminator within the field
        for (wchar_t& unit : field) unit = static_cast<wchar_t>(L'A' + Below(26));
        return;
      case 1: name = channel.RequestEventName(); break;
      case 2: name = channel.ResultEventName(); break;
      case 3: name = channel.MutexName(); break;
      default: name = UniqueObjectName(L"nobody"); break;
    }
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, name.data(), std::min(name.size(), Vx::kChannelObjectNameChars - 1) * sizeof(wchar_t));
  }

  void CorruptEnginePath(uint8_t* view, uint32_t viewSize) {
    const uint32_t room = (viewSize - static_cast<uint32_t>(Vx::kEnginePathOffset)) / 2;
    const uint32_t chars = Chance(2) ? Below(40) : std::min<uint32_t>(room - 1, 500 + Below(40));
    const bool terminated = !Chance(3);
    static const char kSafe[] = "abcdefghijklmnopqrstuvwxyz0123456789._";
    uint8_t* at = view + Vx::kEnginePathOffset;
    for (uint32_t i = 0; i < chars; ++i) {
      at[2 * i] = static_cast<uint8_t>(kSafe[Below(sizeof(kSafe) - 1)]);
      at[2 * i + 1] = 0;
    }
    if (terminated) at[2 * chars] = at[2 * chars + 1] = 0;
  }

  std::mt19937 random_;
  uint32_t requestCapacity_ = 0;
};

// The channel's rules, applied to the bytes the host is given.
struct Prediction {
  enum Kind { kRefused, kEngineRefused, kIdle, kReaderEnds, kServed, kWorkerEnds } kind = kRefused;
  // Both event names are one event: the host's own ready signal wakes its reader, which may end
  // the host's threads before the ready state can be seen.
  bool wakesItself = false;
  // kServed: how many requests a later batch may hold, so that it too is read and its results all
  // fit (0: no later batch, e.g. the first one's results did not all fit, or its requests lie in
  // the header).
  uint32_t laterBatchMost = 0;
  uint64_t requestOffset = 0;
  uint64_t resultOffset = 0;
  std::vector<uint8_t> view;  // the view as it must look once the host has closed the channel
};

std::wstring NameIn(const std::vector<uint8_t>& view, size_t offset, bool* terminated) {
  std::wstring name;
  for (size_t i = 0; i < Vx::kChannelObjectNameChars; ++i) {
    const wchar_t unit = static_cast<wchar_t>(view[offset + 2 * i] | (view[offset + 2 * i + 1] << 8));
    if (unit == 0) {
      *terminated = true;
      return name;
    }
    name.push_back(unit);
  }
  *terminated = false;
  return name;
}

Prediction Predict(const std::vector<uint8_t>& before, ChannelController& channel, const std::wstring& enginePath) {
  Prediction p;
  p.view = before;
  const uint64_t viewSize = before.size();
  auto field = [&](size_t offset) -> uint64_t { return HeaderField(before, offset); };
  auto set = [&](size_t offset, uint32_t value) { SetHeaderField(&p.view, offset, value); };

  bool t1 = false, t2 = false, t3 = false;
  const std::wstring requestName = NameIn(before, offsetof(ChannelHeader, requestEventName), &t1);
  const std::wstring resultName = NameIn(before, offsetof(ChannelHeader, resultEventName), &t2);
  const std::wstring mutexName = NameIn(before, offsetof(ChannelHeader, mutexName), &t3);
  auto isEvent = [&](const std::wstring& name) {
    return name == channel.RequestEventName() || name == channel.ResultEventName();
  };
  const bool opens = field(offsetof(ChannelHeader, magic)) == Vx::kChannelMagic &&
                     field(offsetof(ChannelHeader, controllerPid)) == ::GetCurrentProcessId() &&
                     before[offsetof(ChannelHeader, stopFlag)] == 0 &&
                     field(offsetof(ChannelHeader, requestRecordSize)) == 36 &&
                     field(offsetof(ChannelHeader, resultRecordSize)) == 208 && t1 && isEvent(requestName) && t2 &&
                     isEvent(resultName) && t3 && mutexName == channel.MutexName();
  if (!opens) return p;
  p.wakesItself = requestName == resultName;

  // The engine path as the host copies it: at most 519 characters and a terminator.
  std::wstring path;
  bool pathTerminated = false;
  for (size_t i = 0; i < 520 && Vx::kEnginePathOffset + 2 * i + 1 < viewSize; ++i) {
    const size_t at = Vx::kEnginePathOffset + 2 * i;
    const wchar_t unit = static_cast<wchar_t>(before[at] | (before[at + 1] << 8));
    if (unit == 0) {
      pathTerminated = true;
      break;
    }
    path.push_back(unit);
  }
  set(offsetof(ChannelHeader, hostState), Vx::kHostStateClosing);
  if (!pathTerminated || path != enginePath) {
    p.kind = Prediction::kEngineRefused;
    set(offsetof(ChannelHeader, errorCode), Vx::kChannelErrorEngineBinding);
    return p;
  }
  const uint64_t headerEnd = Vx::kEnginePathOffset + (path.size() + 1) * 2;
  set(offsetof(ChannelHeader, stopFlag), 1);  // the test's stop, or a thread's epilogue

  const uint64_t count = field(offsetof(ChannelHeader, requestCount));
  if (count == 0) {
    p.kind = Prediction::kIdle;
    return p;
  }
  const uint64_t requestOffset = field(offsetof(ChannelHeader, requestOffset));
  const uint64_t last = requestOffset + (count - 1) * 36;
  if (last > field(offsetof(ChannelHeader, requestLimit)) || last + 36 > viewSize) {
    p.kind = Prediction::kReaderEnds;
    set(offsetof(ChannelHeader, errorCode), Vx::kChannelErrorRequestOutOfBounds);
    return p;
  }
  // The reader copies the records once the host is ready, so records inside the header see state 1.
  std::vector<uint8_t> asRead = before;
  SetHeaderField(&asRead, offsetof(ChannelHeader, hostState), Vx::kHostStateReady);
  const std::vector<uint32_t> tags = RequestTags(asRead, requestOffset, count);
  set(offsetof(ChannelHeader, requestCount), 0);
  set(offsetof(ChannelHeader, errorCode), Vx::kChannelErrorNone);

  const uint64_t written = field(offsetof(ChannelHeader, resultCount));
  const uint64_t capacity = field(offsetof(ChannelHeader, resultCapacity));
  const uint64_t resultOffset = field(offsetof(ChannelHeader, resultOffset));
  const bool areaInView = resultOffset >= headerEnd && resultOffset <= viewSize &&
                          (viewSize - resultOffset) / 208 >= capacity;
  if (written > capacity || (capacity != 0 && !areaInView)) {
    p.kind = Prediction::kWorkerEnds;
    set(offsetof(ChannelHeader, errorCode), Vx::kChannelErrorResultArea);
    return p;
  }
  p.kind = Prediction::kServed;
  const uint64_t copied = std::min<uint64_t>(tags.size(), capacity - written);
  PlaceUnjudgedResults(&p.view, resultOffset + written * 208,
                       std::vector<uint32_t>(tags.begin(), tags.begin() + static_cast<size_t>(copied)));
  set(offsetof(ChannelHeader, resultCount), static_cast<uint32_t>(written + copied));
  if (copied == tags.size() && !p.wakesItself && requestOffset >= headerEnd) {
    // The host reads a batch whose last record starts within the limit and lies in the view.
    const uint64_t limit = field(offsetof(ChannelHeader, requestLimit));
    const uint64_t inView = (viewSize - requestOffset) / 36;
    const uint64_t inLimit = limit >= requestOffset ? (limit - requestOffset) / 36 + 1 : 0;
    p.laterBatchMost = static_cast<uint32_t>(std::min<uint64_t>({capacity, inView, inLimit, 16}));
    p.requestOffset = requestOffset;
    p.resultOffset = resultOffset;
  }
  return p;
}

struct ChannelRun {
  std::wstring name;
};

unsigned RunChannel(void* argument) {
  Vx::VxShmChannel channel;
  channel.Run(static_cast<ChannelRun*>(argument)->name.c_str());
  return 0;
}

bool PollHeader(ChannelController& channel, bool (*done)(const Vx::Controller::HostStatus&), DWORD ms) {
  const ULONGLONG deadline = ::GetTickCount64() + ms;
  for (;;) {
    if (done(channel.Status())) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(1);
  }
}

// One more batch of `count` fresh requests on a channel whose last batch is done, as a controller
// sends it once it has taken the results: the result count back to 0. Returns the view as it must
// look once the batch is done, or "" in `difference` when it does.
std::vector<uint8_t> RunLaterBatch(ChannelController& channel, CaseGenerator& generator, const Prediction& p,
                                   uint32_t count, std::string* difference) {
  std::vector<uint8_t> expected;
  {
    ChannelController::HeaderLock lock(channel.Mutex());
    ChannelHeader* h = channel.RawHeader();
    uint8_t* view = channel.RawView();
    for (uint64_t at = p.requestOffset; at < p.requestOffset + uint64_t(count) * 36; ++at) {
      view[at] = static_cast<uint8_t>(generator.Any());
    }
    h->resultCount = 0;
    h->hostState = 0;  // not one of the host's states, so the poll below sees this batch's end
    h->requestCount = count;
    expected = SnapshotView(channel);  // the mutex is re-entrant: the view just as the host will find it
  }
  const std::vector<uint32_t> tags = RequestTags(expected, p.requestOffset, count);
  SetHeaderField(&expected, offsetof(ChannelHeader, requestCount), 0);
  SetHeaderField(&expected, offsetof(ChannelHeader, errorCode), Vx::kChannelErrorNone);
  SetHeaderField(&expected, offsetof(ChannelHeader, hostState), Vx::kHostStateWriteDone);
  SetHeaderField(&expected, offsetof(ChannelHeader, resultCount), count);
  PlaceUnjudgedResults(&expected, p.resultOffset, tags);
  ::SetEvent(channel.RequestEventHandle());
  ::SetEvent(channel.ResultEventHandle());
  static uint32_t awaited;
  awaited = count;
  const bool done = PollHeader(
      channel,
      [](const Vx::Controller::HostStatus& s) {
        return s.hostState == Vx::kHostStateWriteDone && s.requestCount == 0 && s.resultCount == awaited;
      },
      kBoundMs);
  *difference = done ? FirstDifference(expected, SnapshotView(channel)) : "the batch was not done in time";
  return expected;
}

TEST(RandomChannel, EveryRandomHeaderAndRequestAreaIsRefusedOrServedByTheRules) {
  // The engine stand-in answers at once without a script block.
  ::SetEnvironmentVariableW(L"VX_ENGINE_SCRIPT", nullptr);
  ::SetUnhandledExceptionFilter(&NameTheCaseThatFaulted);
  const uint32_t cases = EnvironmentNumber(L"VX_RANDOM_CASES", 2000);
  const uint32_t only = EnvironmentNumber(L"VX_RANDOM_CASE", 0xFFFFFFFF);
  const std::wstring enginePath = ScriptedEnginePath();
  // Held for the whole run, so each case's bind and unbind only counts references: every fresh load
  // of a library with a static thread runtime takes a thread-local slot that its unload does not
  // give back, and a process has about a thousand of them. Corvane loads its engine once.
  Vx::VxUniqueModule heldEngine(::LoadLibraryW(enginePath.c_str()));
  ASSERT_TRUE(heldEngine.IsValid());
  uint32_t seen[6] = {};
  uint32_t failures = 0;
  uint32_t casesWithLaterBatches = 0;
  uint32_t laterBatches = 0;

  for (uint32_t n = 0; n < cases && failures < 5; ++n) {
    if (only != 0xFFFFFFFF && n != only) continue;
    g_currentCase = static_cast<LONG>(n);
    CaseGenerator generator(n);
    ChannelController channel(generator.Options(enginePath));
    ASSERT_TRUE(channel.Create()) << Narrow(channel.LastErrorText());
    generator.Corrupt(channel, enginePath);
    const std::vector<uint8_t> before = SnapshotView(channel);
    Prediction prediction = Predict(before, channel, enginePath);
    seen[prediction.kind]++;

    ChannelRun run{channel.ChannelName()};
    Vx::VxRefPtr<Vx::VxThread> host(new Vx::VxThread(&RunChannel, &run));
    ASSERT_TRUE(host->Start());
    const bool ready = prediction.kind >= Prediction::kIdle;
    if (ready) {
      // A host that wakes itself is seen ready, or past it by the stop flag its ended thread set.
      const bool reachedReady =
          prediction.wakesItself
              ? PollHeader(
                    channel,
                    [](const Vx::Controller::HostStatus& s) {
                      return (s.hostState >= 1 && s.hostState <= 5) || s.stopFlag != 0;
                    },
                    kBoundMs)
              : PollHeader(
                    channel, [](const Vx::Controller::HostStatus& s) { return s.hostState >= 1 && s.hostState <= 5; },
                    kBoundMs);
      EXPECT_TRUE(reachedReady) << "case " << n << (prediction.wakesItself ? " (the host wakes itself)" : "");
      // Either event may be the one the host waits on: a case may have swapped their names.
      ::SetEvent(channel.RequestEventHandle());
      ::SetEvent(channel.ResultEventHandle());
      switch (prediction.kind) {
        case Prediction::kServed: {
          const bool done = PollHeader(
              channel, [](const Vx::Controller::HostStatus& s) { return s.hostState == Vx::kHostStateWriteDone; },
              kBoundMs);
          EXPECT_TRUE(done) << "case " << n;
          if (!done || prediction.laterBatchMost == 0 || generator.Chance(3)) break;
          // The first batch's view, judged before the next batch changes it: done, not yet stopped.
          std::vector<uint8_t> firstDone = prediction.view;
          SetHeaderField(&firstDone, offsetof(ChannelHeader, hostState), Vx::kHostStateWriteDone);
          firstDone[offsetof(ChannelHeader, stopFlag)] = 0;
          std::string difference = FirstDifference(firstDone, SnapshotView(channel));
          const uint32_t more = 1 + generator.Below(3);
          ++casesWithLaterBatches;
          for (uint32_t b = 0; b < more && difference.empty(); ++b) {
            const uint32_t count = 1 + generator.Below(prediction.laterBatchMost);
            std::vector<uint8_t> expected = RunLaterBatch(channel, generator, prediction, count, &difference);
            ++laterBatches;
            if (!difference.empty()) difference = "batch " + std::to_string(b + 2) + ": " + difference;
            // What the end of the case must show: this batch's view, closed by the stop.
            SetHeaderField(&expected, offsetof(ChannelHeader, hostState), Vx::kHostStateClosing);
            expected[offsetof(ChannelHeader, stopFlag)] = 1;
            prediction.view = std::move(expected);
          }
          if (!difference.empty()) {
            ++failures;
            ADD_FAILURE() << "case " << n << ", on the same channel: " << difference
                          << " (replay: VX_RANDOM_CASE=" << n << ")";
          }
          break;
        }
        case Prediction::kReaderEnds:
        case Prediction::kWorkerEnds:
          EXPECT_TRUE(PollHeader(channel, [](const Vx::Controller::HostStatus& s) { return s.stopFlag != 0; },
                                 kBoundMs))
              << "case " << n;
          break;
        default:
          ::Sleep(2);
          break;
      }
      channel.RequestStop();
      ::SetEvent(channel.ResultEventHandle());
    }
    if (!host->Wait(kBoundMs)) {
      // The channel still runs on this process's stack frames: nothing can be torn down safely.
      std::printf("random channel case %u: the channel did not end (replay: VX_RANDOM_CASE=%u)\n", n, n);
      std::fflush(stdout);
      ::TerminateProcess(::GetCurrentProcess(), 3);
    }
    const std::string difference = FirstDifference(prediction.view, SnapshotView(channel));
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << "case " << n << " (outcome " << prediction.kind << "): " << difference
                    << " (replay: VX_RANDOM_CASE=" << n << ")";
    }
  }
  g_currentCase = -1;
  std::printf("outcomes: refused %u, engine refused %u, idle %u, reader ended %u, served %u, worker ended %u\n",
              seen[0], seen[1], seen[2], seen[3], seen[4], seen[5]);
  std::printf("served cases that went on: %u, with %u more batches on their channel\n", casesWithLaterBatches,
              laterBatches);
  if (only == 0xFFFFFFFF && cases >= 600) {
    // A generator that drifted into refusing everything would prove nothing about serving.
    for (uint32_t kind = 0; kind < 6; ++kind) EXPECT_GT(seen[kind], cases / 100) << "outcome " << kind;
    EXPECT_GT(casesWithLaterBatches, cases / 100) << "too few cases ran more than one batch";
  }
}

}  // namespace
}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
