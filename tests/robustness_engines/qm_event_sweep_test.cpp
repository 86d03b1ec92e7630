// The Tencent engine's events as an engine that breaks the event table would raise them: seeded
// random dispatch ids, argument counts and argument types, results for digests the request does
// not carry, for other sequences and for items already answered, fired through a real event sink
// at the adapter while its request is in flight against the signed stand-in engine. The items
// must end exactly as the event rules give them (one result answers one pending item of the
// current sequence, matched by its digest text), and nothing else in the batch may change.
#include <windows.h>

#include <gtest/gtest.h>
#include <oleauto.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/critical_section.h"
#include "hub/adapters/qm_local_query.h"
#include "hub/scan_item.h"
#include "hub/tencent/com_object.h"
#include "hub/tencent/com_ptr.h"
#include "hub/tencent/com_values.h"
#include "hub/tencent/qm_scan_client.h"
#include "testing/qmscan/qm_stand_in_fixture.h"
#include "testing/test_support/hex_text.h"

namespace {

using Vx::ScanItem;
using Vx::VxQmScanClient;

constexpr uint32_t kItems = 6;
constexpr DISPID kResult = 201;
constexpr DISPID kFinished = 202;

std::vector<ScanItem> MakeItems(uint32_t round) {
  std::vector<ScanItem> items(kItems);
  for (uint32_t i = 0; i < kItems; ++i) {
    ScanItem& item = items[i];
    std::memset(&item, 0, sizeof(item));
    item.userData0 = 0x10000000u + i;
    item.userData1 = 0x20000000u + round;
    item.userData2 = 0x30000000u + i;
    for (int b = 0; b < 16; ++b) item.digest[b] = static_cast<uint8_t>(0x9A + i * 31 + b * 7 + round);
    item.ndVerdict = item.qhVerdict = Vx::kVerdictNone;
    item.qmVerdict = Vx::kVerdictNone;
    std::wcscpy(item.ndThreatName, L"nd preset");
    std::wcscpy(item.qmThreatName, L"qm preset");
    std::wcscpy(item.qhThreatName, L"qh preset");
  }
  return items;
}

// The sequence numbers of the requests the stand-in has logged so far.
std::vector<uint32_t> RequestSequences(const Vx::Testing::Qm::QmStandInProbe& probe) {
  std::vector<uint32_t> sequences;
  const std::wstring log = probe.Log();
  const std::wstring head = L"request seq=";
  for (size_t at = log.find(head); at != std::wstring::npos; at = log.find(head, at + 1)) {
    sequences.push_back(static_cast<uint32_t>(std::wcstoul(log.c_str() + at + head.size(), nullptr, 10)));
  }
  return sequences;
}

// Owns the strings of one generated event's arguments.
struct Event {
  DISPID id = 0;
  std::vector<VARIANT> args;
  bool nullArguments = false;  // rgvarg null although cArgs says otherwise
  std::vector<Vx::VxUniqueBstr> strings;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  VARIANT Text(const std::wstring& text) {
    BSTR s = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    strings.emplace_back(s);
    VARIANT v;
    std::memset(&v, 0, sizeof(v));
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = s;
    return v;
  }
};

VARIANT Number(VARTYPE type, uint32_t value) {
  VARIANT v;
  std::memset(&v, 0, sizeof(v));
  V_VT(&v) = type;
  V_UI4(&v) = value;
  return v;
}

class EventMaker {
 public:
  EventMaker(uint32_t seed, const std::vector<ScanItem>& items, uint32_t sequence)
      : random_(seed), items_(items), sequence_(sequence) {}

  void Make(Event& e) {
    const DISPID ids[] = {kResult, kResult, kResult, kResult, 100, 150, 200, 0, -1, 203, kFinished};
    e.id = ids[random_() % 11];
    if (random_() % 9 == 0) e.id = static_cast<DISPID>(random_());
    const bool wellFormed = e.id == kResult && random_() % 2;
    const size_t count = wellFormed ? 6 + random_() % 3 : random_() % 9;
    for (size_t i = 0; i < count; ++i) e.args.push_back(wellFormed ? WellFormed(e, i) : Anything(e));
    if (e.id == kFinished && count > 0) {
      // A finish for the request in flight would end the wait in the middle of the sweep.
      if (V_UI4(&e.args[0]) == sequence_) V_UI4(&e.args[0]) = sequence_ + 1;
    }
    e.nullArguments = count > 0 && random_() % 25 == 0;
  }

 private:
  std::wstring Digest() {
    const ScanItem& item = items_[random_() % items_.size()];
    std::wstring text = Vx::Testing::WideHexText(item.digest);
    switch (random_() % 10) {
      case 0: for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c)); break;  // case matters
      case 1: text.pop_back(); break;
      case 2: text += L"0"; break;
      case 3: text[random_() % 32] = L'g'; break;
      case 4: text += std::wstring(1, L'\0') + L"tail"; break;  // compared as a C string
      case 5: text = L""; break;
      default: break;
    }
    return text;
  }
  std::wstring Name() {
    const size_t lengths[] = {0, 1, 5, 30, 31, 32, 33, 40, 300};
    std::wstring name(lengths[random_() % 9], L'x');
    for (wchar_t& c : name) c = static_cast<wchar_t>(L'A' + random_() % 26);
    return name;
  }
  uint32_t Sequence() {
    const uint32_t choices[] = {sequence_, sequence_, sequence_, sequence_ - 1, sequence_ + 1, 0, 0xFFFFFFFFu};
    return choices[random_() % 7];
  }
  VARIANT WellFormed(Event& e, size_t index) {
    switch (index) {
      case 0: return Number(random_() % 2 ? VT_I4 : VT_UI4, Sequence());
      case 1: return random_() % 12 ? e.Text(Digest()) : Number(VT_EMPTY, 0);
      case 2: { const uint32_t flags[] = {0, 0, 0, 1, 2, 0x80000000u}; return Number(VT_I4, flags[random_() % 6]); }
      case 3: { const uint32_t types[] = {0, 1, 2, 3, 4, 7, 0xFFFFFFFFu}; return Number(VT_I4, types[random_() % 7]); }
      case 4: return random_() % 4 ? e.Text(Name()) : Number(random_() % 2 ? VT_EMPTY : VT_I4, random_());
      default: return Anything(e);
    }
  }
  VARIANT Anything(Event& e) {
    switch (random_() % 9) {
      case 0: return Number(VT_EMPTY, 0);
      case 1: return Number(VT_NULL, 0);
      case 2: return Number(VT_I4, Sequence());
      case 3: return Number(VT_UI4, random_());
      case 4: return e.Text(Digest());
      case 5: return e.Text(Name());
      case 6: { VARIANT v = Number(VT_BOOL, 0); V_BOOL(&v) = VARIANT_TRUE; return v; }
      case 7: { VARIANT v = Number(VT_R8, 0); V_R8(&v) = 1.5; return v; }
      default: { VARIANT v = Number(VT_BSTR, 0); V_BSTR(&v) = nullptr; return v; }  // a null string
    }
  }

  std::mt19937 random_;
  const std::vector<ScanItem>& items_;
  uint32_t sequence_;
};

// The event rules, applied to a copy of the batch: which item a result answers and what it writes.
class EventModel {
 public:
  EventModel(const std::vector<ScanItem>& items, uint32_t sequence) : items_(items), sequence_(sequence) {
    for (uint32_t i = 0; i < items_.size(); ++i) {
      items_[i].qmVerdict = Vx::kVerdictNoAnswer;
      std::wmemset(items_[i].qmThreatName, L'\0', 32);
      pending_.push_back(static_cast<int>(i));
    }
  }
  void Apply(const Event& e) {
    const size_t count = e.args.size();
    if (e.id != kResult || count < 6 || e.nullArguments) return;
    const VARIANT* a = e.args.data();
    if (V_VT(&a[1]) != VT_BSTR && V_VT(&a[1]) != VT_EMPTY) return;
    if (V_UI4(&a[0]) != sequence_ || V_VT(&a[1]) != VT_BSTR || !V_BSTR(&a[1])) return;
    for (int& entry : pending_) {
      if (entry < 0) continue;
      ScanItem& item = items_[entry];
      if (std::wcscmp(Vx::Testing::WideHexText(item.digest).c_str(), V_BSTR(&a[1])) != 0) continue;
      entry = -1;
      if (V_VT(&a[4]) == VT_BSTR && V_BSTR(&a[4])) {
        const std::wstring name(V_BSTR(&a[4]));
        std::wcsncpy(item.qmThreatName, name.substr(0, 31).c_str(), 32);
      }
      if (V_UI4(&a[2]) == 0) {
        const uint32_t type = V_UI4(&a[3]);
        const uint32_t mapped[] = {Vx::kVerdictClean, Vx::kVerdictSuspicious, Vx::kVerdictMalicious, Vx::kVerdictGrey};
        if (type < 4) item.qmVerdict = mapped[type];
      }
      return;
    }
  }
  const std::vector<ScanItem>& items() const { return items_; }

 private:
  std::vector<ScanItem> items_;
  uint32_t sequence_;
  std::vector<int> pending_;
};

TEST(QmEventSweep, RandomEventsDuringARequestChangeOnlyWhatTheRulesAllow) {
  Vx::Testing::Qm::QmEngineDirectory directory(Vx::Testing::Qm::Copy::kSignedQm);
  ASSERT_TRUE(directory.Ready());
  // The stand-in itself stays silent: every event comes from the sweep.
  Vx::Testing::Qm::QmScriptScope script(L"answer=none;finish=0");
  Vx::Testing::Qm::QmStandInProbe probe(directory.EnginePath());
  ASSERT_TRUE(probe.Ready());
  Vx::VxCriticalSection recordLock;
  Vx::VxQmLocalQuery adapter;
  adapter.SetModuleDirectory(directory.Path());
  ASSERT_TRUE(adapter.Init(&recordLock));

  Vx::VxComObject<VxQmScanClient::EventSink>* created = nullptr;
  ASSERT_EQ(S_OK, Vx::VxComObject<VxQmScanClient::EventSink>::CreateInstance(&created));
  Vx::VxComPtr<VxQmScanClient::EventSink> sink(created);
  sink->SetClient(&adapter);

  int answeredItems = 0;
  for (uint32_t round = 0; round < 30; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    probe.ClearLog();
    std::vector<ScanItem> items = MakeItems(round);
    const std::vector<ScanItem> before = items;
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
      result = adapter.Query(items.data(), kItems);
      done = true;
    });
    std::vector<uint32_t> sequences;
    for (int i = 0; i < 2000 && sequences.empty(); ++i) {
      ::Sleep(2);
      sequences = RequestSequences(probe);
    }
    ASSERT_EQ(sequences.size(), 1u);
    const uint32_t sequence = sequences[0];

    EventMaker maker(0x5EED0200u + round, before, sequence);
    EventModel model(before, sequence);
    for (int n = 0; n < 150; ++n) {
      Event e;
      maker.Make(e);
      DISPPARAMS params{e.nullArguments || e.args.empty() ? nullptr : e.args.data(), nullptr,
                        static_cast<UINT>(e.args.size()), 0};
      VARIANT out;
      EXPECT_EQ(S_OK, sink->Invoke(e.id, IID_NULL, 0, DISPATCH_METHOD, &params, &out, nullptr, nullptr));
      model.Apply(e);
    }
    // Finish every request the stand-in has seen, the second pass's included, until the lookup ends.
    while (!done) {
      for (uint32_t s : RequestSequences(probe)) {
        VARIANT args[2] = {Number(VT_I4, s), Number(VT_I4, 0)};
        DISPPARAMS params{args, nullptr, 2, 0};
        sink->Invoke(kFinished, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
      }
      ::Sleep(5);
    }
    worker.join();
    EXPECT_TRUE(result);
    for (uint32_t i = 0; i < kItems; ++i) {
      SCOPED_TRACE(testing::Message() << "item " << i);
      EXPECT_EQ(items[i].qmVerdict, model.items()[i].qmVerdict);
      EXPECT_STREQ(items[i].qmThreatName, model.items()[i].qmThreatName);
      answeredItems += items[i].qmVerdict != Vx::kVerdictNoAnswer;
      ScanItem a = items[i], b = before[i];
      a.qmVerdict = b.qmVerdict = 0;
      std::memset(a.qmThreatName, 0, sizeof(a.qmThreatName));
      std::memset(b.qmThreatName, 0, sizeof(b.qmThreatName));
      EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a))) << "a field outside the Tencent ones changed";
    }
  }
  // The sweep reaches the answering path, not only the refusals.
  EXPECT_GT(answeredItems, 0);
  sink->SetClient(nullptr);
  adapter.Uninit();
}

}  // namespace
