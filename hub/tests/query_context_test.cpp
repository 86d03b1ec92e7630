#include "hub/query_context.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/tests/fake_engine.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"

namespace {

using Vx::ENGINE_ND;
using Vx::ENGINE_QH;
using Vx::ENGINE_QM;
using Vx::ScanItem;
using Vx::Testing::Hub::FakeEngine;
using Vx::Testing::Hub::FakeEngines;
using Vx::Testing::Hub::Signal;

constexpr uint32_t kAllEngines = ENGINE_ND | ENGINE_QM | ENGINE_QH;

std::vector<ScanItem> MakeBatch(uint32_t count) {
  std::vector<ScanItem> items(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&items[i], 0, sizeof(ScanItem));
    items[i].userData0 = 100 + i;
    items[i].digest[0] = static_cast<uint8_t>(i);
    items[i].ndVerdict = items[i].qmVerdict = items[i].qhVerdict = 1;
  }
  return items;
}

std::vector<std::string> EventsStartingWith(const std::vector<std::string>& events, const std::string& prefix) {
  std::vector<std::string> picked;
  for (const std::string& event : events) {
    if (event.rfind(prefix, 0) == 0) picked.push_back(event);
  }
  return picked;
}

// Lets the engines of one batch meet: each waits until all have arrived, which only happens when
// they work at the same time.
class Rendezvous {
 public:
  explicit Rendezvous(LONG parties) : parties_(parties) {}
  bool ArriveAndWait() {
    if (::InterlockedIncrement(&arrived_) == parties_) all_.Set();
    return all_.Wait();
  }

 private:
  const LONG parties_;
  volatile LONG arrived_ = 0;
  Signal all_;
};

TEST(QueryContextTest, UninitRightAfterInitSetsUpAndStopsEnginesInOrder) {
  FakeEngines engines;
  {
    Vx::VxQueryContext context(engines.Factory());
    ASSERT_TRUE(context.Initialize(L"C:\\engines", kAllEngines));
    context.Stop();
    EXPECT_EQ(engines.Log().Events(),
              (std::vector<std::string>{"init nd C:\\engines\\", "init qm C:\\engines\\", "init qh C:\\engines\\",
                                        "uninit nd", "destroy nd", "uninit qm", "destroy qm", "uninit qh",
                                        "destroy qh"}));
  }
  // Teardown after stop finds nothing left to stop.
  EXPECT_EQ(engines.Log().Events().size(), 9u);
}

TEST(QueryContextTest, EngineSelectionAndSetUpFailures) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool ndUp, qmUp, qhUp;
    bool qmThrows;
    bool expected;
    std::vector<std::string> eventsAfterTeardown;
  };
  const Case cases[] = {
      {"no bits", 0, true, true, true, false, false, {}},
      {"unknown bit only", 8, true, true, true, false, false, {}},
      {"unknown bits ignored", ENGINE_ND | 8 | 0x100, true, true, true, false, true,
       {"init nd ", "uninit nd", "destroy nd"}},
      {"only engine fails", ENGINE_QM, true, false, true, false, false, {"init qm ", "destroy qm"}},
      {"failed engine is skipped", ENGINE_ND | ENGINE_QH, false, true, true, false, true,
       {"init nd ", "destroy nd", "init qh ", "uninit qh", "destroy qh"}},
      {"set-up error ends initialisation", kAllEngines, true, true, true, true, false,
       {"init nd ", "init qm ", "destroy qm", "uninit nd", "destroy nd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    engines.Script(ENGINE_ND).initResult = c.ndUp;
    engines.Script(ENGINE_QM).initResult = c.qmUp;
    engines.Script(ENGINE_QM).initThrows = c.qmThrows;
    engines.Script(ENGINE_QH).initResult = c.qhUp;
    {
      Vx::VxQueryContext context(engines.Factory());
      EXPECT_EQ(context.Initialize(L"", c.flags), c.expected);
    }
    EXPECT_EQ(engines.Log().Events(), c.eventsAfterTeardown);
  }
}

TEST(QueryContextTest, AllEnginesWorkOnOneBatchAtTheSameTime) {
  FakeEngines engines;
  Rendezvous rendezvous(3);
  std::atomic<int> missedRendezvous{0};
  Vx::VxCriticalSection* handedLocks[3] = {};
  for (uint32_t bit : {ENGINE_ND, ENGINE_QM, ENGINE_QH}) {
    const uint32_t verdict = bit == ENGINE_ND ? 3 : bit == ENGINE_QM ? 4 : 5;
    Vx::VxCriticalSection** handed = &handedLocks[bit == ENGINE_ND ? 0 : bit == ENGINE_QM ? 1 : 2];
    engines.Script(bit).query = [&, verdict, handed](FakeEngine& engine, ScanItem* items, uint32_t count) {
      *handed = engine.RecordLock();
      // Taking the context lock before meeting the others shows that neither the fan-out nor
      // another worker holds it while an engine looks its batch up.
      { Vx::VxAutoLock lock(engine.RecordLock()); }
      if (!rendezvous.ArriveAndWait()) ++missedRendezvous;
      engine.WriteVerdicts(items, count, verdict);
      return true;
    };
  }
  Vx::VxQueryContext context(engines.Factory());
  ASSERT_TRUE(context.Initialize(L"", kAllEngines));
  std::vector<ScanItem> items = MakeBatch(4);
  EXPECT_TRUE(context.FanOut(items.data(), 4));
  EXPECT_EQ(missedRendezvous, 0);
  for (const ScanItem& item : items) {
    EXPECT_EQ(item.ndVerdict, 3u);
    EXPECT_EQ(item.qmVerdict, 4u);
    EXPECT_EQ(item.qhVerdict, 5u);
  }
  // Every engine was handed the one lock that guards the records, the context's own.
  for (Vx::VxCriticalSection* handed : handedLocks) {
    EXPECT_NE(handed, nullptr);
    EXPECT_EQ(handed, Vx::VxQueryContext::LockOf(&context));
  }
}

TEST(QueryContextTest, BatchEndsOnlyWhenTheSlowestEngineHasFinished) {
  FakeEngines engines;
  Signal ndFinished, qhStarted, qhGate;
  engines.Script(ENGINE_ND).query = [&](FakeEngine& engine, ScanItem* items, uint32_t count) {
    engine.WriteVerdicts(items, count, 3);
    ndFinished.Set();
    return true;
  };
  engines.Script(ENGINE_QH).query = [&](FakeEngine& engine, ScanItem* items, uint32_t count) {
    qhStarted.Set();
    const bool released = qhGate.Wait();
    engine.WriteVerdicts(items, count, 6);
    return released;
  };
  Vx::VxQueryContext context(engines.Factory());
  ASSERT_TRUE(context.Initialize(L"", ENGINE_ND | ENGINE_QH));
  std::vector<ScanItem> items = MakeBatch(2);
  auto fanOut = std::async(std::launch::async, [&] { return context.FanOut(items.data(), 2); });

  ASSERT_TRUE(ndFinished.Wait());
  ASSERT_TRUE(qhStarted.Wait());
  EXPECT_EQ(fanOut.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the batch came back while the 360 engine was still working on it";
  qhGate.Set();
  EXPECT_TRUE(fanOut.get());
  EXPECT_EQ(items[1].ndVerdict, 3u);
  EXPECT_EQ(items[1].qhVerdict, 6u);
}

// One context serves every row in turn: a failed or throwing lookup leaves its engine enabled and
// its worker alive for the next batch.
TEST(QueryContextTest, BatchResultIsTheDisjunctionAndEveryBatchReachesEveryEngine) {
  enum Outcome { kSucceeds, kFails, kThrows };
  struct Row {
    Outcome nd, qh;
    bool expected;
  };
  const Row rows[] = {
      {kFails, kFails, false},  {kFails, kSucceeds, true}, {kSucceeds, kFails, true},
      {kThrows, kFails, false}, {kThrows, kSucceeds, true}, {kThrows, kThrows, false},
      {kSucceeds, kSucceeds, true},
  };
  FakeEngines engines;
  const Row* current = nullptr;
  std::vector<DWORD> ndThreads, qhThreads;
  std::vector<HRESULT> apartments;
  std::mutex recordLock;
  auto script = [&](uint32_t bit, std::vector<DWORD>* threads) {
    return [&, bit, threads](FakeEngine& engine, ScanItem* items, uint32_t count) -> bool {
      const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (SUCCEEDED(apartment)) ::CoUninitialize();
      {
        std::lock_guard<std::mutex> guard(recordLock);
        threads->push_back(::GetCurrentThreadId());
        apartments.push_back(apartment);
      }
      const Outcome outcome = bit == ENGINE_ND ? current->nd : current->qh;
      if (outcome == kThrows) throw std::runtime_error("engine fault");
      engine.WriteVerdicts(items, count, outcome == kSucceeds ? 3 : 0);
      return outcome == kSucceeds;
    };
  };
  engines.Script(ENGINE_ND).query = script(ENGINE_ND, &ndThreads);
  engines.Script(ENGINE_QH).query = script(ENGINE_QH, &qhThreads);

  Vx::VxQueryContext context(engines.Factory());
  ASSERT_TRUE(context.Initialize(L"", ENGINE_ND | ENGINE_QH));
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
    current = &row;
    std::vector<ScanItem> items = MakeBatch(3);
    EXPECT_EQ(context.FanOut(items.data(), 3), row.expected);
    const uint32_t ndExpected = row.nd == kSucceeds ? 3 : row.nd == kFails ? 0 : 1;
    const uint32_t qhExpected = row.qh == kSucceeds ? 3 : row.qh == kFails ? 0 : 1;
    EXPECT_EQ(items[2].ndVerdict, ndExpected);
    EXPECT_EQ(items[2].qhVerdict, qhExpected);
    EXPECT_EQ(items[2].qmVerdict, 1u);  // not enabled: the caller's preset stays
  }

  const size_t batches = sizeof(rows) / sizeof(rows[0]);
  ASSERT_EQ(ndThreads.size(), batches);
  ASSERT_EQ(qhThreads.size(), batches);
  for (size_t i = 0; i < batches; ++i) {
    EXPECT_EQ(ndThreads[i], ndThreads[0]) << "each engine keeps its one worker";
    EXPECT_EQ(qhThreads[i], qhThreads[0]);
  }
  EXPECT_NE(ndThreads[0], qhThreads[0]);
  EXPECT_NE(ndThreads[0], ::GetCurrentThreadId());
  for (HRESULT apartment : apartments) EXPECT_EQ(apartment, S_FALSE) << "worker is not a single-threaded apartment";
}

TEST(QueryContextTest, CancelReachesEveryEngineWhileABatchRuns) {
  FakeEngines engines;
  Rendezvous allStarted(4);  // three engines and the test
  Signal cancelled[3];
  auto indexOf = [](const FakeEngine& engine) { return engine.Tag() == "nd" ? 0 : engine.Tag() == "qm" ? 1 : 2; };
  for (uint32_t bit : {ENGINE_ND, ENGINE_QM, ENGINE_QH}) {
    engines.Script(bit).query = [&](FakeEngine& engine, ScanItem* items, uint32_t count) {
      allStarted.ArriveAndWait();
      cancelled[indexOf(engine)].Wait();
      engine.WriteVerdicts(items, count, 0);
      return false;
    };
    engines.Script(bit).cancel = [&](FakeEngine& engine) { cancelled[indexOf(engine)].Set(); };
  }
  Vx::VxQueryContext context(engines.Factory());
  ASSERT_TRUE(context.Initialize(L"", kAllEngines));
  std::vector<ScanItem> items = MakeBatch(2);
  auto fanOut = std::async(std::launch::async, [&] { return context.FanOut(items.data(), 2); });
  ASSERT_TRUE(allStarted.ArriveAndWait());

  context.Cancel();
  EXPECT_FALSE(fanOut.get());
  EXPECT_EQ(EventsStartingWith(engines.Log().Events(), "cancel"),
            (std::vector<std::string>{"cancel nd", "cancel qh", "cancel qm"}));
  EXPECT_EQ(items[0].ndVerdict, 0u);
  EXPECT_EQ(items[0].qmVerdict, 0u);
  EXPECT_EQ(items[0].qhVerdict, 0u);
}

TEST(QueryContextTest, ACancelThatFailsDoesNotEscapeTheContext) {
  FakeEngines engines;
  engines.Script(ENGINE_ND).cancelThrows = true;
  Vx::VxQueryContext context(engines.Factory());
  ASSERT_TRUE(context.Initialize(L"", kAllEngines));
  EXPECT_NO_THROW(context.Cancel());
  EXPECT_EQ(EventsStartingWith(engines.Log().Events(), "cancel"), (std::vector<std::string>{"cancel nd"}));
  std::vector<ScanItem> items = MakeBatch(1);
  EXPECT_TRUE(context.FanOut(items.data(), 1));
}

// The host unloads the hub as soon as the context has stopped, so no worker thread may still be
// executing the hub's code then, not even the last steps of a thread that has left its loop. Each
// worker here lingers in its thread-exit callback, after its body has returned and reported it no
// longer runs; the 360 worker, the last one stopped, for longer than one 10-second slice of the
// join: whichever side of that report the join first looks at the thread, it must go on waiting
// for the thread itself. (The system runs exit callbacks under its loader lock, so a worker stopped
// after a lingering one could not exit before it either: hence the long linger on the last.)
struct LingeringExit {
  static constexpr DWORD kLingerMs = 15000;
  Signal entered;
  Signal release;  // set by the test once stop has returned
  DWORD lingerMs = 0;
  std::atomic<bool> finished{false};
  static void NTAPI Callback(void* self) {
    auto* linger = static_cast<LingeringExit*>(self);
    linger->entered.Set();
    linger->release.Wait(linger->lingerMs);
    linger->finished = true;
  }
};

TEST(QueryContextTest, StopReturnsOnlyAfterEveryWorkerThreadHasExited) {
  const DWORD flsIndex = ::FlsAlloc(&LingeringExit::Callback);
  ASSERT_NE(flsIndex, FLS_OUT_OF_INDEXES);
  LingeringExit lingers[2];
  lingers[0].lingerMs = 300;                        // own cloud: briefly
  lingers[1].lingerMs = LingeringExit::kLingerMs;  // 360: past a join slice
  FakeEngines engines;
  std::mutex handleLock;
  std::vector<Vx::VxUniqueHandle> workerThreads;
  const uint32_t bits[2] = {ENGINE_ND, ENGINE_QH};
  for (int i = 0; i < 2; ++i) {
    LingeringExit* linger = &lingers[i];
    engines.Script(bits[i]).query = [&, linger](FakeEngine& engine, ScanItem* items, uint32_t count) {
      HANDLE thread = nullptr;
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread,
                        SYNCHRONIZE, FALSE, 0);
      {
        std::lock_guard<std::mutex> guard(handleLock);
        workerThreads.emplace_back(thread);
      }
      ::FlsSetValue(flsIndex, linger);
      engine.WriteVerdicts(items, count, 3);
      return true;
    };
  }
  {
    Vx::VxQueryContext context(engines.Factory());
    ASSERT_TRUE(context.Initialize(L"", ENGINE_ND | ENGINE_QH));
    std::vector<ScanItem> items = MakeBatch(1);
    ASSERT_TRUE(context.FanOut(items.data(), 1));
    context.Stop();
    for (LingeringExit& linger : lingers) {
      EXPECT_TRUE(linger.entered.IsSet()) << "a worker's exit callback never ran";
      EXPECT_TRUE(linger.finished) << "stop returned while a worker was still on its way out";
      linger.release.Set();
    }
    ASSERT_EQ(workerThreads.size(), 2u);
    for (const Vx::VxUniqueHandle& thread : workerThreads) {
      EXPECT_EQ(::WaitForSingleObject(thread.Get(), 0), WAIT_OBJECT_0) << "a worker outlived stop";
    }
    // Whatever went wrong, no callback may still be using `lingers` once this test has ended.
    for (const Vx::VxUniqueHandle& thread : workerThreads) ::WaitForSingleObject(thread.Get(), 60000);
  }
  ::FlsFree(flsIndex);
}

// The real own-cloud adapter over a stand-in Nubrel.dll whose lookup fails, beside a 360 engine of
// the test's own that succeeds.
TEST(QueryContextTest, OneEngineSucceedingIsEnoughAndTheFailedOneReadsZero) {
  Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kWithDestroyObject);
  ASSERT_TRUE(folder.IsReady());
  ASSERT_TRUE(folder.WriteScript("query fail\n"));
  FakeEngines engines;
  engines.Script(ENGINE_QH).verdict = 5;
  auto fakes = engines.Factory();
  {
    Vx::VxQueryContext context([&](uint32_t bit) -> std::unique_ptr<Vx::IFileSecurityQuery> {
      return bit == ENGINE_ND ? Vx::CreateNdCloudQuery() : fakes(bit);
    });
    ASSERT_TRUE(context.Initialize(folder.Directory(), ENGINE_ND | ENGINE_QH));
    std::vector<ScanItem> items = MakeBatch(3);
    items[1].ndThreatName[0] = L'X';
    EXPECT_TRUE(context.FanOut(items.data(), 3));
    for (const ScanItem& item : items) {
      EXPECT_EQ(item.ndVerdict, 0u);
      EXPECT_EQ(item.ndThreatName[0], L'\0');
      EXPECT_EQ(item.qhVerdict, 5u);
    }
  }
}

}  // namespace
