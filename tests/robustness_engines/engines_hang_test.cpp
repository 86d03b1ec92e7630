// The real engine hub with all three engines at once, each hanging in its lookup until it is
// cancelled: the own cloud blocked in Nubrel, the 360 component blocked in its lookup, the Tencent
// engine never reporting its request finished. CancelQuery from another thread ends the batch;
// each engine keeps only what it had answered before the cancel; the next batch is answered by all
// three; and round after round of hang, cancel and recovery leaves no handle, thread or memory
// behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "hub/adapters/qm_local_query.h"
#include "hub/scan_item.h"
#include "testing/test_support/hex_text.h"
#include "testing/test_support/process_usage.h"
#include "testing/test_support/program_folder.h"
#include "testing/hycqsdk/qh_stand_in_fixture.h"
#include "testing/qmscan/qm_stand_in_fixture.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"

namespace {

using Vx::ScanItem;
using Vx::Testing::ProcessUsage;

constexpr uint32_t kAllEngines = Vx::ENGINE_ND | Vx::ENGINE_QM | Vx::ENGINE_QH;
constexpr uint32_t kItems = 5;

// Digest runs start 19 apart and are 16 long, so no two items share a byte value: item 0 has 0x31
// to 0x40, item 1 starts at 0x44. The last item ends at 0x8C, so nothing wraps.
std::vector<ScanItem> MakeItems() {
  std::vector<ScanItem> items(kItems);
  for (uint32_t i = 0; i < kItems; ++i) {
    std::memset(&items[i], 0, sizeof(ScanItem));
    items[i].userData0 = 500 + i;
    for (int b = 0; b < 16; ++b) items[i].digest[b] = static_cast<uint8_t>(0x31 + i * 19 + b);
    items[i].ndVerdict = items[i].qmVerdict = items[i].qhVerdict = Vx::kVerdictNone;
  }
  return items;
}

std::string Hex(const ScanItem& item) { return Vx::Testing::HexText(item.digest); }

// The hub copy with every engine's stand-in beside it, the hub loaded from there. Members go in
// reverse order: the probes and the hub before the folder.
class ThreeEngineHub {
 public:
  ThreeEngineHub() : directory_(Vx::Testing::Qh::DirectoryLayout{}) {
    const std::wstring bin = Vx::Testing::ProgramFolder();
    // The copies stop at the first failure, and the hub is loaded only from a complete folder.
    ready_ = directory_.Ready() && directory_.Add(bin + L"Tessark.dll", L"Tessark.dll") &&
             directory_.Add(bin + L"stand_in_nubrel.dll", L"Nubrel.dll") &&
             directory_.Add(Vx::Testing::Qm::BuiltCopyPath(Vx::Testing::Qm::Copy::kSignedQm), L"QmScan.dll");
    if (!ready_) return;
    module_.Reset(::LoadLibraryW((directory_.Path() + L"Tessark.dll").c_str()));
    init_ = Vx::VxGetFunction<Vx::InitQueryFn>(module_.Get(), "InitQuery");
    query_ = Vx::VxGetFunction<Vx::QueryFn>(module_.Get(), "Query");
    cancel_ = Vx::VxGetFunction<Vx::CancelQueryFn>(module_.Get(), "CancelQuery");
    uninit_ = Vx::VxGetFunction<Vx::UninitQueryFn>(module_.Get(), "UninitQuery");
    ready_ = init_ && query_ && cancel_ && uninit_;
  }
  // Closes the hub handle while the module is still loaded, since uninit_ points into it.
  ~ThreeEngineHub() { Uninit(); }

  bool Ready() const { return ready_; }
  const std::wstring& Directory() const { return directory_.Path(); }
  // Call only after Ready() is true, because init_ is not checked here. The probes are created
  // after the engines have been initialized, and qm() and qh() may be used only once this has
  // succeeded.
  bool Init(uint32_t flags) {
    if (!init_(&handle_, flags)) return false;
    qm_ = std::make_unique<Vx::Testing::Qm::QmStandInProbe>(directory_.Path() + L"QmScan.dll");
    qh_ = std::make_unique<Vx::Testing::Qh::QhStandInProbe>();
    return qm_->Ready() && qh_->Loaded();
  }
  // Blocks its caller until the batch ends, so a hung batch needs Cancel() from another thread.
  bool Query(std::vector<ScanItem>& items) { return query_(handle_, items.data(), static_cast<uint32_t>(items.size())); }
  void Cancel() { cancel_(handle_); }
  void Uninit() {
    if (handle_) uninit_(handle_);
    // Clearing the handle lets the test call Uninit early without the destructor releasing it
    // again.
    handle_ = nullptr;
  }
  const Vx::Testing::Qm::QmStandInProbe& qm() const { return *qm_; }
  const Vx::Testing::Qh::QhStandInProbe& qh() const { return *qh_; }

 private:
  Vx::Testing::Qh::QhComponentDirectory directory_;
  Vx::VxUniqueModule module_;
  Vx::InitQueryFn init_ = nullptr;
  Vx::QueryFn query_ = nullptr;
  Vx::CancelQueryFn cancel_ = nullptr;
  Vx::UninitQueryFn uninit_ = nullptr;
  void* handle_ = nullptr;
  bool ready_ = false;
  std::unique_ptr<Vx::Testing::Qm::QmStandInProbe> qm_;
  std::unique_ptr<Vx::Testing::Qh::QhStandInProbe> qh_;
};

// Polls every 5 ms and checks once more at the end, so a condition that turns true during the last
// sleep still counts, and a limit of 0 means a single check. Only the sleeps are counted, so the
// real wait can be longer.
bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds) {
  for (DWORD waited = 0; waited < milliseconds; waited += 5) {
    if (condition()) return true;
    ::Sleep(5);
  }
  return condition();
}

TEST(EnginesHangUntilCancelled, EveryEngineRecoversForTheNextBatchAndNothingLeaks) {
  ThreeEngineHub hub;
  ASSERT_TRUE(hub.Ready());
  const std::vector<ScanItem> fresh = MakeItems();
  const std::string blockedName = "vx-robust-nd-blocked-" + std::to_string(::GetCurrentProcessId());
  Vx::VxUniqueHandle ndBlocked(::CreateEventA(nullptr, FALSE, FALSE, blockedName.c_str()));
  ASSERT_TRUE(ndBlocked.IsValid());

  std::string ndAnswers;
  for (const ScanItem& item : fresh) ndAnswers += "answer " + Hex(item) + " 3 Nd.Back\n";
  const std::wstring qmHung = L"answer=all;result=0,2,Qm.Early;finish=0";
  const std::wstring qmWorking = L"answer=all;result=0,1,Qm.Back";
  const std::wstring qhHung = L"lookup=block";
  const std::wstring qhWorking = L"default=1|Qh.Back";
  auto qmScript = std::make_unique<Vx::Testing::Qm::QmScriptScope>(qmHung);
  auto qhScript = std::make_unique<Vx::Testing::Qh::QhScriptScope>(qhHung);
  ASSERT_TRUE(Vx::Testing::Nd::WriteScriptIn(hub.Directory(), "query block " + blockedName + "\n"));
  ASSERT_TRUE(hub.Init(kAllEngines));

  ProcessUsage afterFirstRound;
  const int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    qmScript.reset();
    qhScript.reset();
    qmScript = std::make_unique<Vx::Testing::Qm::QmScriptScope>(qmHung);
    qhScript = std::make_unique<Vx::Testing::Qh::QhScriptScope>(qhHung);
    ASSERT_TRUE(Vx::Testing::Nd::WriteScriptIn(hub.Directory(), "query block " + blockedName + "\n"));
    hub.qm().ClearLog();
    const uint32_t qhLookups = hub.qh().Count(L"lookup");

    std::vector<ScanItem> items = fresh;
    bool result = true;
    ULONGLONG returnedAt = 0;
    std::thread caller([&] {
      result = hub.Query(items);
      returnedAt = ::GetTickCount64();
    });
    // Cancel only once every engine is inside its lookup and the Tencent answers are in.
    EXPECT_EQ(::WaitForSingleObject(ndBlocked.Get(), 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitFor([&] { return hub.qh().Count(L"lookup") > qhLookups; }, 20000));
    EXPECT_TRUE(WaitFor([&] { return hub.qm().Log().find(L"sent seq=") != std::wstring::npos; }, 20000));
    const ULONGLONG cancelledAt = ::GetTickCount64();
    hub.Cancel();
    caller.join();
    EXPECT_FALSE(result) << "every engine was cancelled";
    // The cancel wakes every engine's wait at once (milliseconds, even under load). The Tencent
    // adapter's wait for a request also ends by itself after kRequestWaitMs, so a cancel that
    // failed to wake it would still return, only that late: half that wait is a bound nothing but
    // a lost wake-up reaches.
    EXPECT_LT(returnedAt - cancelledAt, Vx::VxQmLocalQuery::kRequestWaitMs / 2) << "ms from the cancel to the return";
    for (const ScanItem& item : items) {
      EXPECT_EQ(item.ndVerdict, Vx::kVerdictNoAnswer);
      EXPECT_EQ(item.qhVerdict, Vx::kVerdictNoAnswer);
      // Answered before the cancel, so kept.
      EXPECT_EQ(item.qmVerdict, Vx::kVerdictMalicious);
      EXPECT_STREQ(item.qmThreatName, L"Qm.Early");
    }

    qmScript.reset();
    qhScript.reset();
    qmScript = std::make_unique<Vx::Testing::Qm::QmScriptScope>(qmWorking);
    qhScript = std::make_unique<Vx::Testing::Qh::QhScriptScope>(qhWorking);
    ASSERT_TRUE(Vx::Testing::Nd::WriteScriptIn(hub.Directory(), ndAnswers));
    items = fresh;
    EXPECT_TRUE(hub.Query(items));
    for (const ScanItem& item : items) {
      EXPECT_EQ(item.ndVerdict, Vx::kVerdictSuspicious);  // record verdict 3, the server's level "2"
      EXPECT_STREQ(item.ndThreatName, L"Nd.Back");
      EXPECT_EQ(item.qmVerdict, Vx::kVerdictSuspicious);
      EXPECT_STREQ(item.qmThreatName, L"Qm.Back");
      EXPECT_EQ(item.qhVerdict, Vx::kVerdictClean);
      EXPECT_STREQ(item.qhThreatName, L"Qh.Back");
    }
    if (round == 1) afterFirstRound = ProcessUsage::Sample();
  }
  const ProcessUsage end = ProcessUsage::Sample();
  std::printf("hang, cancel, recover: %s after round 2, %s after round %d\n", afterFirstRound.Describe().c_str(),
              end.Describe().c_str(), kRounds);
  EXPECT_LE(end.handles, afterFirstRound.handles + 8);
  EXPECT_LE(end.threads, afterFirstRound.threads);
  EXPECT_LE(end.privateBytes, afterFirstRound.privateBytes + (4u << 20));

  hub.Uninit();
  const std::vector<std::string> journal = Vx::Testing::Nd::ReadLogIn(hub.Directory());
  int cancels = 0;
  for (const std::string& line : journal) cancels += line == "cancel";
  EXPECT_EQ(cancels, kRounds) << "one cancel reached the own cloud per hung batch";
}

}  // namespace
