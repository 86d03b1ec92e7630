// The Tencent engine adapter against the signed stand-in engine, with a record lock of its own (and
// a real engine context for the Tencent bit): the engine file checks, chunking and request texts,
// the verdict mapping, the second pass, matching by sequence and digest, the 10-second wait, and
// cancelling at every stage of a lookup.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hub/tests/adapter_test_items.h"
#include "hub/adapters/qm_local_query.h"
#include "hub/query_context.h"
#include "hub/scan_item.h"
#include "hub/tencent/com_server_cache.h"
#include "testing/qmscan/qm_stand_in_fixture.h"
#include "testing/test_support/hex_text.h"

namespace {

using Vx::Testing::Qm::Copy;
using Vx::Testing::Qm::QmEngineDirectory;
using Vx::Testing::Qm::QmScriptScope;
using Vx::Testing::Qm::QmStandInProbe;
using Vx::Testing::WideHexText;

std::vector<Vx::ScanItem> MakeItems(uint32_t count) {
  return Vx::Testing::Hub::PresetItems(count, [](uint32_t i, Vx::ScanItem& item) {
    item.userData0 = 0x10000000u + i;
    item.digest[0] = static_cast<uint8_t>(i);
    for (int b = 1; b < 16; ++b) item.digest[b] = static_cast<uint8_t>(0xA0 + b);
  });
}

struct Request {
  uint32_t sequence;
  std::wstring options;
  std::wstring text;
};

std::vector<Request> RequestsIn(const std::wstring& log) {
  std::vector<Request> requests;
  const std::wstring head = L"request seq=";
  for (size_t at = log.find(head); at != std::wstring::npos; at = log.find(head, at + 1)) {
    const std::wstring line = log.substr(at, log.find(L'\n', at) - at);
    Request request;
    request.sequence = static_cast<uint32_t>(std::wcstoul(line.c_str() + head.size(), nullptr, 10));
    const size_t options = line.find(L"options=") + 8;
    request.options = line.substr(options, line.find(L' ', options) - options);
    request.text = line.substr(line.find(L"text=") + 5);
    requests.push_back(request);
  }
  return requests;
}

std::wstring Joined(const std::vector<Vx::ScanItem>& items, std::vector<uint32_t> indexes) {
  std::wstring text;
  for (uint32_t i : indexes) text += (text.empty() ? L"" : L"|") + WideHexText(items[i].digest);
  return text;
}

// An adapter bound to a fresh copy of the signed stand-in, with a record lock of the fixture's own.
class QmLocalQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_.Ready());
    probe_ = std::make_unique<QmStandInProbe>(directory_.EnginePath());
    ASSERT_TRUE(probe_->Ready());
  }
  bool Bind(Vx::VxQmLocalQuery* adapter) {
    adapter->SetModuleDirectory(directory_.Path());
    return adapter->Init(&recordLock_);
  }
  std::vector<Request> Requests() const { return RequestsIn(probe_->Log()); }
  // Binds a fresh adapter under `script`, looks `items` up in one call and unbinds it again; what
  // the lookup returned goes to *answered. The stand-in's journal is cleared first, so Requests()
  // shows this lookup's requests alone.
  void LookUp(const std::wstring& script, std::vector<Vx::ScanItem>* items, bool* answered) {
    QmScriptScope scope(script);
    probe_->ClearLog();
    Vx::VxQmLocalQuery adapter;
    ASSERT_TRUE(Bind(&adapter));
    *answered = adapter.Query(items->data(), static_cast<uint32_t>(items->size()));
    adapter.Uninit();
  }

  QmEngineDirectory directory_{Copy::kSignedQm};
  std::unique_ptr<QmStandInProbe> probe_;
  Vx::VxCriticalSection recordLock_;
};

TEST(QmLocalQueryInit, BindsOnlyAPlainFileSignedByTheExpectedName) {
  struct Case {
    const char* name;
    Copy copy;
    bool expected;
  };
  const Case cases[] = {
      {"signed by the expected name", Copy::kSignedQm, true},
      {"signed by another name", Copy::kSignedOther, false},
      {"unsigned", Copy::kUnsigned, false},
      {"missing", Copy::kMissing, false},
      {"a directory of that name", Copy::kDirectory, false},
  };
  for (const Case& c : cases) {
    QmEngineDirectory directory(c.copy);
    ASSERT_TRUE(directory.Ready()) << c.name;
    Vx::VxCriticalSection recordLock;
    {
      Vx::VxQmLocalQuery adapter;
      adapter.SetModuleDirectory(directory.Path());
      EXPECT_EQ(c.expected, adapter.Init(&recordLock)) << c.name;
      EXPECT_EQ(c.expected, Vx::Testing::Qm::IsModuleLoaded(directory.EnginePath())) << c.name;
      if (c.expected) adapter.Uninit();
    }
    EXPECT_FALSE(Vx::Testing::Qm::IsModuleLoaded(directory.EnginePath())) << c.name;
  }
}

TEST_F(QmLocalQuery, AFailedEngineInitialisationIsReleasedByTheDestructor) {
  QmScriptScope script(L"init=fail");
  {
    Vx::VxQmLocalQuery adapter;
    EXPECT_FALSE(Bind(&adapter));
  }
  EXPECT_EQ(0, probe_->LiveObjects());
  probe_.reset();
  EXPECT_FALSE(Vx::Testing::Qm::IsModuleLoaded(directory_.EnginePath()));
}

TEST_F(QmLocalQuery, SendsSeventyFiveItemsAsThreeRequestsOfAtMostThirty) {
  auto items = MakeItems(75);
  bool answered = false;
  ASSERT_NO_FATAL_FAILURE(LookUp(L"answer=none", &items, &answered));
  EXPECT_TRUE(answered) << "no answers is still a finished lookup";

  const auto requests = Requests();
  ASSERT_EQ(3u, requests.size()) << "nothing answered: no second pass";
  std::vector<uint32_t> first, second, third;
  for (uint32_t i = 0; i < 75; ++i) (i < 30 ? first : i < 60 ? second : third).push_back(i);
  EXPECT_EQ(Joined(items, first), requests[0].text);
  EXPECT_EQ(Joined(items, second), requests[1].text);
  EXPECT_EQ(Joined(items, third), requests[2].text);
  EXPECT_EQ(30u * 32u + 29u, requests[0].text.size());
  EXPECT_NE(L'|', requests[0].text.back());
  EXPECT_EQ(requests[0].sequence + 1, requests[1].sequence);
  EXPECT_EQ(requests[1].sequence + 1, requests[2].sequence);
  for (const auto& request : requests) EXPECT_EQ(L"15", request.options);
  for (const auto& item : items) {
    EXPECT_EQ(0u, item.qmVerdict);
    EXPECT_STREQ(L"", item.qmThreatName);
    EXPECT_EQ(Vx::kVerdictNone, item.ndVerdict) << "other engines' fields are not touched";
    EXPECT_STREQ(L"nd preset", item.ndThreatName);
  }
}

TEST_F(QmLocalQuery, MapsEachAnswerAndAsksAgainOnlyForTheItemsLeftOpen) {
  auto items = MakeItems(10);
  // 30 characters, then one character outside the basic plane (two UTF-16 units).
  const std::wstring thirty = L"Trojan.Win32.Agent.ABCDEFGHIJK";
  const std::wstring emoji = L"\U0001F600";
  ASSERT_EQ(30u, thirty.size());
  ASSERT_EQ(2u, emoji.size());
  struct Expect {
    std::wstring answer;  // empty: the engine does not answer this item
    uint32_t verdict;
    std::wstring name;
  };
  const Expect expected[10] = {
      {L"0,0,Type0", 3, L"Type0"},
      {L"0,1,Type1", 5, L"Type1"},
      {L"0,2,Type2", 6, L"Type2"},
      {L"0,3,Type3", 4, L"Type3"},
      {L"0,7,Unmapped", 0, L"Unmapped"},  // an unknown type leaves the verdict as it was
      {L"1,2,Flagged", 0, L"Flagged"},    // flag 1: name only
      {L"", 0, L""},
      {L"0,1,A name far longer than thirty-one characters", 5, L"A name far longer than thirty-o"},
      {L"0,2," + thirty + emoji, 6, thirty},  // the cut would split the pair: it ends before it
      {L"0,2," + thirty.substr(0, 29) + emoji, 6, thirty.substr(0, 29) + emoji},  // the pair fits
  };
  std::wstring text = L"answer=listed";
  for (int i = 0; i < 10; ++i) {
    if (!expected[i].answer.empty()) text += L";" + WideHexText(items[i].digest) + L"=" + expected[i].answer;
  }
  bool answered = false;
  ASSERT_NO_FATAL_FAILURE(LookUp(text, &items, &answered));
  EXPECT_TRUE(answered);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(expected[i].verdict, items[i].qmVerdict) << i;
    EXPECT_EQ(expected[i].name, items[i].qmThreatName) << i;
  }
  const auto requests = Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(Joined(items, {4, 5, 6}), requests[1].text) << "the second pass asks only for items still at 0";
  EXPECT_EQ(requests[0].sequence + 1, requests[1].sequence);
}

TEST_F(QmLocalQuery, ABatchAnsweredInFullNeedsNoSecondPass) {
  auto items = MakeItems(31);
  bool answered = false;
  ASSERT_NO_FATAL_FAILURE(LookUp(L"answer=all;result=0,3,Threat", &items, &answered));
  EXPECT_TRUE(answered);
  EXPECT_EQ(2u, Requests().size());
  for (const auto& item : items) {
    EXPECT_EQ(4u, item.qmVerdict);
    EXPECT_STREQ(L"Threat", item.qmThreatName);
  }
}

TEST_F(QmLocalQuery, OneEventAnswersOneItemEvenWhenTwoShareTheDigest) {
  auto items = MakeItems(3);
  std::memcpy(items[1].digest, items[0].digest, 16);
  struct Case {
    const char* name;
    const wchar_t* extra;
    size_t requests;
  };
  const Case cases[] = {
      {"an event per occurrence answers both in one pass", L"", 1},
      {"one event answers the earlier item; the later is asked for again", L";dedupe=1", 2},
  };
  for (const Case& c : cases) {
    auto batch = items;
    bool answered = false;
    ASSERT_NO_FATAL_FAILURE(LookUp(L"answer=listed;" + WideHexText(items[0].digest) + L"=0,1,Twin;" +
                                       WideHexText(items[2].digest) + L"=0,0,Other" + c.extra,
                                   &batch, &answered))
        << c.name;
    EXPECT_TRUE(answered) << c.name;
    const auto requests = Requests();
    ASSERT_EQ(c.requests, requests.size()) << c.name;
    if (c.requests == 2) {
      EXPECT_EQ(Joined(batch, {1}), requests[1].text) << c.name;
    }
    EXPECT_EQ(5u, batch[0].qmVerdict) << c.name;
    EXPECT_EQ(5u, batch[1].qmVerdict) << c.name;
    EXPECT_EQ(3u, batch[2].qmVerdict) << c.name;
  }
}

TEST_F(QmLocalQuery, EventsThatNameNoPendingItemChangeNothing) {
  auto items = MakeItems(4);
  struct Case {
    const char* name;
    std::wstring script;
  };
  const Case cases[] = {
      {"another sequence", L"answer=all;result=0,2,Late;seqshift=1;finish=all"},
      {"digests and names that are not strings", L"answer=none;malformed=1"},
  };
  for (const Case& c : cases) {
    auto batch = items;
    bool answered = false;
    // The shifted finish event is not ours either: the request waits its 10 seconds.
    ASSERT_NO_FATAL_FAILURE(LookUp(c.script, &batch, &answered)) << c.name;
    EXPECT_TRUE(answered) << c.name;
    EXPECT_EQ(1u, Requests().size()) << c.name;
    for (const auto& item : batch) {
      EXPECT_EQ(0u, item.qmVerdict) << c.name;
      EXPECT_STREQ(L"", item.qmThreatName) << c.name;
    }
  }
}

TEST_F(QmLocalQuery, MalformedEventsBesideGoodOnesLeaveTheGoodAnswers) {
  auto items = MakeItems(5);
  bool answered = false;
  ASSERT_NO_FATAL_FAILURE(LookUp(L"answer=all;result=0,2,Good;malformed=1", &items, &answered));
  EXPECT_TRUE(answered);
  for (const auto& item : items) {
    EXPECT_EQ(6u, item.qmVerdict);
    EXPECT_STREQ(L"Good", item.qmThreatName);
  }
}

// Cancels when the n-th request's finish event arrives, after its answers and while the worker
// still waits on that request: the last request of a pass, so no later chunk would look at the
// cancel.
class CancellingAdapter : public Vx::VxQmLocalQuery {
 public:
  explicit CancellingAdapter(int cancelAtRequest) : cancelAt_(cancelAtRequest) {}
  void OnScanFinished(uint32_t sequence, uint32_t b) override {
    if (++finished_ == cancelAt_) Cancel();
    Vx::VxQmLocalQuery::OnScanFinished(sequence, b);
  }

 private:
  int cancelAt_;
  int finished_ = 0;
};

TEST_F(QmLocalQuery, ACancelAfterTheLastRequestOfAPassStillEndsTheLookupWithFalse) {
  auto items = MakeItems(4);
  struct Case {
    const char* name;
    std::wstring script;
    int cancelAt;
    size_t requests;
    std::vector<uint32_t> verdicts;
  };
  const std::wstring someAnswered =
      L"answer=listed;" + WideHexText(items[0].digest) + L"=0,1;" + WideHexText(items[2].digest) + L"=0,2";
  const Case cases[] = {
      {"during the only request, all answered", L"answer=all;result=0,0", 1, 1, {3, 3, 3, 3}},
      {"between the passes", someAnswered, 1, 1, {5, 0, 6, 0}},
      {"during the second pass", someAnswered, 2, 2, {5, 0, 6, 0}},
  };
  for (const Case& c : cases) {
    auto batch = items;
    QmScriptScope script(c.script);
    probe_->ClearLog();
    CancellingAdapter adapter(c.cancelAt);
    ASSERT_TRUE(Bind(&adapter)) << c.name;
    EXPECT_FALSE(adapter.Query(batch.data(), 4)) << c.name;
    EXPECT_EQ(c.requests, Requests().size()) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.verdicts[i], batch[i].qmVerdict) << c.name << " item " << i;
    adapter.Uninit();
  }
}

TEST_F(QmLocalQuery, ACancelBeforeTheLookupDoesNotConcernIt) {
  QmScriptScope script(L"answer=all;result=0,1");
  Vx::VxQmLocalQuery adapter;
  ASSERT_TRUE(Bind(&adapter));
  adapter.Cancel();
  auto items = MakeItems(3);
  EXPECT_TRUE(adapter.Query(items.data(), 3));
  for (const auto& item : items) EXPECT_EQ(5u, item.qmVerdict);
  EXPECT_FALSE(adapter.Query(nullptr, 3));
  EXPECT_FALSE(adapter.Query(items.data(), 0));
  adapter.Uninit();
}

// A request the engine never reports finished holds the lookup for its whole wait, and no longer;
// a cancel while it is in flight ends that wait at once (the pass then stops before its next
// request). Timed from the start of the lookup, against the adapter's own limit.
TEST_F(QmLocalQuery, ARequestNeverFinishedWaitsItsLimitUnlessCancelled) {
  struct Case {
    const char* name;
    bool cancel;
    bool expected;
  };
  const Case cases[] = {
      {"not cancelled: one full wait, then the lookup finishes", false, true},
      {"cancelled while in flight: the wait ends at once", true, false},
  };
  constexpr ULONGLONG kWaitMs = Vx::VxQmLocalQuery::kRequestWaitMs;
  for (const Case& c : cases) {
    QmScriptScope script(L"answer=none;finish=0");
    probe_->ClearLog();
    Vx::VxQmLocalQuery adapter;
    ASSERT_TRUE(Bind(&adapter)) << c.name;
    auto items = MakeItems(c.cancel ? 75 : 2);
    std::thread canceller([&] {
      if (!c.cancel) return;
      for (int i = 0; i < 6000 && Requests().empty(); ++i) ::Sleep(5);
      adapter.Cancel();
    });
    const ULONGLONG start = ::GetTickCount64();
    const bool result = adapter.Query(items.data(), static_cast<uint32_t>(items.size()));
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    canceller.join();
    EXPECT_EQ(c.expected, result) << c.name;
    EXPECT_EQ(1u, Requests().size()) << c.name;
    if (c.cancel) {
      // Well inside the limit: a wait that only its time-out ended lasts the whole limit.
      EXPECT_LT(elapsed, kWaitMs / 2) << c.name << ": the cancel did not end the wait";
    } else {
      // The tick count moves in steps of up to about 16 ms.
      EXPECT_GE(elapsed + 50, kWaitMs) << c.name << ": gave up before its limit";
      EXPECT_LT(elapsed, 2 * kWaitMs) << c.name << ": a second wait for the same request";
    }
    for (const auto& item : items) EXPECT_EQ(0u, item.qmVerdict) << c.name;
    adapter.Uninit();
  }
}

// Hands the request to the engine and then raises an error, as a failing submit path would.
class ThrowingSubmitAdapter : public Vx::VxQmLocalQuery {
 protected:
  HRESULT SubmitRequest(uint32_t sequence, const wchar_t* text) override {
    Vx::VxQmLocalQuery::SubmitRequest(sequence, text);
    throw std::runtime_error("submit failed with an error");
  }
};

// A submit that fails or raises an error finishes its chunk at once, and whatever the engine sends
// afterwards for the request never reaches the batch the lookup has handed back. The test holds the
// context lock during the lookup, so every event the engine raises lands after the lookup returned.
TEST_F(QmLocalQuery, ASubmitThatFailsOrThrowsEndsItsChunkAtOnceAndLeavesTheBatchAlone) {
  struct Case {
    const char* name;
    const wchar_t* script;
    bool throws;
    bool expected;      // a refused request leaves its items open; an error fails the lookup
    size_t requests;    // every chunk is still offered after a refusal; an error ends the lookup
  };
  const Case cases[] = {
      {"the engine refuses every request", L"answer=all;result=0,2,Late;submit=fail", false, true, 3},
      {"the submit raises an error after the engine took the request", L"answer=all;result=0,2,Late", true,
       false, 1},
  };
  for (const Case& c : cases) {
    QmScriptScope script(c.script);
    probe_->ClearLog();
    std::unique_ptr<Vx::VxQmLocalQuery> adapter =
        c.throws ? std::make_unique<ThrowingSubmitAdapter>() : std::make_unique<Vx::VxQmLocalQuery>();
    ASSERT_TRUE(Bind(adapter.get())) << c.name;
    auto items = MakeItems(75);

    recordLock_.Enter();
    const ULONGLONG start = ::GetTickCount64();
    bool result = !c.expected;
    EXPECT_NO_THROW(result = adapter->Query(items.data(), 75)) << c.name;
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    recordLock_.Leave();

    EXPECT_EQ(c.expected, result) << c.name;
    EXPECT_LT(elapsed, static_cast<ULONGLONG>(Vx::VxQmLocalQuery::kRequestWaitMs))
        << c.name << ": a chunk waited for a request that the engine never took";
    const auto requests = Requests();
    EXPECT_EQ(c.requests, requests.size()) << c.name;
    if (c.throws && !requests.empty()) {
      // The engine raises every event of the request it took, now that the lock is free.
      const std::wstring sent = L"sent seq=" + std::to_wstring(requests.front().sequence);
      for (int i = 0; i < 6000 && probe_->Log().find(sent) == std::wstring::npos; ++i) ::Sleep(5);
      EXPECT_NE(std::wstring::npos, probe_->Log().find(sent)) << c.name;
    }
    for (const auto& item : items) {
      EXPECT_EQ(0u, item.qmVerdict) << c.name;
      EXPECT_STREQ(L"", item.qmThreatName) << c.name;
    }
    adapter->Uninit();
  }
}

TEST_F(QmLocalQuery, UninitHaltsUnadvisesAndReleasesTheEngine) {
  Vx::VxQmLocalQuery adapter;
  ASSERT_TRUE(Bind(&adapter));
  probe_->ClearLog();
  adapter.Uninit();
  EXPECT_EQ(L"halt\nunadvise\nuninit\n", probe_->Log());
  EXPECT_EQ(0, probe_->LiveObjects());
}

TEST_F(QmLocalQuery, TheContextRunsTheAdapterForTheTencentBit) {
  QmScriptScope script(L"answer=all;result=0,2,ViaContext");
  Vx::VxQueryContext context;
  ASSERT_TRUE(context.Initialize(directory_.Path(), Vx::ENGINE_QM));
  auto items = MakeItems(3);
  EXPECT_TRUE(context.FanOut(items.data(), 3));
  for (const auto& item : items) {
    EXPECT_EQ(6u, item.qmVerdict);
    EXPECT_STREQ(L"ViaContext", item.qmThreatName);
    EXPECT_EQ(Vx::kVerdictNone, item.qhVerdict);
  }
  context.Stop();
  EXPECT_EQ(0, probe_->LiveObjects());
}

}  // namespace
