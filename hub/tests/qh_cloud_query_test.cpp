// The 360 cloud adapter against the stand-in component: the record layout, the verdict mapping,
// threat names, what the component is given, its options, the signature checks of both DLLs,
// repeated and failing initialisation, failing and cancelled lookups, and that every string the
// component hands out is freed exactly once.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/tests/adapter_test_items.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/adapters/qh_query_record.h"
#include "hub/adapters/qh_record_batch.h"
#include "hub/query_context.h"
#include "hub/scan_item.h"
#include "testing/hycqsdk/qh_stand_in_fixture.h"
#include "testing/test_support/hex_text.h"

namespace {

using Vx::Testing::Qh::Copy;
using Vx::Testing::Qh::DataFile;
using Vx::Testing::Qh::DirectoryLayout;
using Vx::Testing::Qh::QhComponentDirectory;
using Vx::Testing::Qh::QhScriptScope;
using Vx::Testing::Qh::QhStandInProbe;
using Vx::Testing::Qh::QhStringFreeSpy;

// Gives each item its own caller words and digest, so that a swapped record or field shows up. The
// digest bytes count up from 0x40 + 16 * i: item 1 holds 0x50 to 0x5F. The cast wraps at 256, so
// digests are distinct for up to 16 items and item 16 would repeat item 0.
std::vector<Vx::ScanItem> MakeItems(uint32_t count) {
  return Vx::Testing::Hub::PresetItems(count, [](uint32_t i, Vx::ScanItem& item) {
    item.userData0 = 0x10000000u + i;
    item.userData1 = 0x20000000u + i;
    item.userData2 = 0x30000000u + i;
    for (int b = 0; b < 16; ++b) item.digest[b] = static_cast<uint8_t>(0x40 + i * 16 + b);
  });
}

using Vx::Testing::WideHexText;

// Every byte outside qhVerdict and qhThreatName is as it was.
void ExpectOnlyQhFieldsChanged(const Vx::ScanItem& before, const Vx::ScanItem& after) {
  // The two fields are blanked in copies and the whole structs are compared bytewise, so a field
  // added to the item later is covered without a change here.
  Vx::ScanItem a = before, b = after;
  a.qhVerdict = b.qhVerdict = 0;
  std::memset(a.qhThreatName, 0, sizeof(a.qhThreatName));
  std::memset(b.qhThreatName, 0, sizeof(b.qhThreatName));
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
}

// Installs the string spy once, before the first test runs, and keeps whether that worked. The
// test that counts frees asserts on the flag, because without the spy its counts would mean
// nothing.
class QhStringSpyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { installed = QhStringFreeSpy::Install(); }
  static bool installed;
};
bool QhStringSpyEnvironment::installed = false;
// GoogleTest owns and deletes the environment. The variable exists so that the registration runs
// during static initialisation, before the tests are started.
const auto* const kSpyEnvironment = ::testing::AddGlobalTestEnvironment(new QhStringSpyEnvironment);

// A directory laid out as the hub's, an engine context for its lock, and the adapter under test.
class QhAdapterTest : public ::testing::Test {
 protected:
  // Lays the directory out and creates the adapter; false (with the reason reported) on failure.
  ::testing::AssertionResult Bind(const DirectoryLayout& layout, const std::wstring& script = L"") {
    directory_ = std::make_unique<QhComponentDirectory>(layout);
    if (!directory_->Ready()) return ::testing::AssertionFailure() << "fixture directory not made";
    script_.reset();  // the old scope clears the variable: end it before the new one sets it
    script_ = std::make_unique<QhScriptScope>(script);
    adapter_ = Vx::CreateQhCloudQuery();
    adapter_->SetModuleDirectory(directory_->Path());
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult BindAndInit(const std::wstring& script = L"",
                                         const DirectoryLayout& layout = DirectoryLayout()) {
    ::testing::AssertionResult bound = Bind(layout, script);
    if (!bound) return bound;
    if (!adapter_->Init(&recordLock_)) return ::testing::AssertionFailure() << "Init failed";
    probe_ = std::make_unique<QhStandInProbe>();
    if (!probe_->Loaded()) return ::testing::AssertionFailure() << "stand-in not loaded";
    return ::testing::AssertionSuccess();
  }
  void TearDown() override {
    adapter_.reset();
    probe_.reset();
    EXPECT_FALSE(Vx::Testing::Qh::StandInLoaded()) << "the component stayed loaded";
  }

  Vx::VxCriticalSection recordLock_;
  std::unique_ptr<QhComponentDirectory> directory_;
  std::unique_ptr<QhScriptScope> script_;
  std::unique_ptr<Vx::IFileSecurityQuery> adapter_;
  std::unique_ptr<QhStandInProbe> probe_;
};

// The record's layout is proven through the stand-in component, which reads and answers records at
// the published offsets written out in it (GivesTheComponentDigestsAndTwoCallerWordsOnly and the
// result tests below); here the batch that holds the records.
TEST(QhQueryRecord, ABatchHoldsZeroedRecordsWithTheirSizeAndRefusesACountNoAllocationHolds) {
  // A fresh batch record is the size word and zeros.
  Vx::VxQhRecordBatch batch;
  ASSERT_TRUE(batch.Allocate(2));
  // 0x38 is 56, the record's size, and the language fills the other 55 bytes with zeros. Comparing
  // the second record rather than the first also checks the distance between records.
  uint8_t fresh[56] = {0x38};
  EXPECT_EQ(0, std::memcmp(&batch.Record(1), fresh, sizeof(fresh)));
  EXPECT_EQ(batch.PointerArray()[1], &batch.Record(1));

  // A count no allocation can hold is a refusal, not an error escaping the lookup.
  EXPECT_FALSE(batch.Allocate(0xFFFFFFFFu));
  // The refusal also drops the earlier allocation: the count goes from 2 to 0, so no stale records
  // remain in reach.
  EXPECT_EQ(batch.Count(), 0u);
}

TEST_F(QhAdapterTest, MapsEveryResultTypeAndWritesOnlyItsOwnFields) {
  struct Case { int32_t type; uint32_t verdict; };
  // Types 0 to 5 are mapped one by one, with 3 and 4 sharing verdict 5. Values outside that range,
  // negative ones included, fall back to 3, the verdict of type 1.
  const Case cases[] = {{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 5}, {5, 6},
                        {6, 3}, {-1, 3}, {100, 3}, {INT_MIN, 3}};
  const uint32_t n = sizeof(cases) / sizeof(cases[0]);
  std::vector<Vx::ScanItem> items = MakeItems(n);
  // The default answers any digest the script does not list. If the adapter passed a wrong digest,
  // the item would come back with the name "wrong", which gives it away even in the type 2 case,
  // where the verdict alone would still be right.
  std::wstring script = L"default=2|wrong";
  for (uint32_t i = 0; i < n; ++i)
    script += L";" + WideHexText(items[i].digest) + L"=" + std::to_wstring(cases[i].type);
  ASSERT_TRUE(BindAndInit(script));

  const std::vector<Vx::ScanItem> before = items;
  ASSERT_TRUE(adapter_->Query(items.data(), n));
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].type);
    EXPECT_EQ(items[i].qhVerdict, cases[i].verdict);
    EXPECT_STREQ(items[i].qhThreatName, L"");
    ExpectOnlyQhFieldsChanged(before[i], items[i]);
  }
}

TEST_F(QhAdapterTest, CopiesThreatNamesCutTo31AndIgnoresTheOtherStrings) {
  const std::wstring forty = L"Trojan.Generic.ABCDEFGHIJKLMNOPQRSTUVWXY";  // 40 characters
  ASSERT_EQ(forty.size(), 40u);
  // An answer reads type|name|aux|detail. The limit counts UTF-16 units, and the emoji takes two:
  // after 30 characters it would end at 32 and is dropped whole, after 29 it ends at 31 and stays.
  struct Case { std::wstring answer; std::wstring name; };
  const Case cases[] = {
      {L"5|" + forty, forty.substr(0, 31)},
      {L"5|" + forty.substr(0, 31), forty.substr(0, 31)},
      {L"5", L""},                          // no name at all
      {L"5|", L""},                         // a name that is set and empty
      {L"5||aux text|detail text", L""},    // only the strings at 4 and 48
      {L"3|Worm.Small|aux|detail", L"Worm.Small"},
      // 30 characters and one outside the basic plane: the cut ends before the split pair.
      {L"5|" + forty.substr(0, 30) + L"\U0001F600", forty.substr(0, 30)},
      {L"5|" + forty.substr(0, 29) + L"\U0001F600", forty.substr(0, 29) + L"\U0001F600"},
  };
  const uint32_t n = sizeof(cases) / sizeof(cases[0]);
  std::vector<Vx::ScanItem> items = MakeItems(n);
  std::wstring script;
  for (uint32_t i = 0; i < n; ++i) script += WideHexText(items[i].digest) + L"=" + cases[i].answer + L";";
  ASSERT_TRUE(BindAndInit(script));

  ASSERT_TRUE(adapter_->Query(items.data(), n));
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].answer);
    // Building the string reads up to the terminator, so a name cut at 31 passes only if a
    // terminator follows directly.
    EXPECT_EQ(std::wstring(items[i].qhThreatName), cases[i].name);
  }
}

TEST_F(QhAdapterTest, GivesTheComponentDigestsAndTwoCallerWordsOnly) {
  std::vector<Vx::ScanItem> items = MakeItems(3);
  ASSERT_TRUE(BindAndInit());
  ASSERT_TRUE(adapter_->Query(items.data(), 3));
  EXPECT_EQ(probe_->Count(L"badRecord"), 0u);
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t seen[56];
    ASSERT_TRUE(probe_->InputRecord(i, seen));
    // The expected record is built by hand at fixed offsets: the size at 0, userData1 at 8,
    // userData2 at 12, the digest at 24 to 39, zeros elsewhere. userData0 is left out, so a record
    // that carried it at any offset would fail the comparison.
    uint8_t expected[56] = {0x38};
    std::memcpy(expected + 8, &items[i].userData1, 4);
    std::memcpy(expected + 12, &items[i].userData2, 4);
    std::memcpy(expected + 24, items[i].digest, 16);
    EXPECT_EQ(0, std::memcmp(seen, expected, sizeof(seen))) << "record " << i;
  }
}

TEST_F(QhAdapterTest, SetsTheDataFileOptionOnlyForAFileBesideTheHub) {
  struct Case { DataFile dataFile; bool expectPath; };
  for (const Case& c : {Case{DataFile::kNone, false}, Case{DataFile::kFile, true},
                        Case{DataFile::kDirectory, false}}) {
    SCOPED_TRACE(static_cast<int>(c.dataFile));
    DirectoryLayout layout;
    layout.dataFile = c.dataFile;
    ASSERT_TRUE(BindAndInit(L"", layout));

    // Counts the options found so far, which fixes their order too: with a data file the path is
    // option 0 and the number option 1, without one the number is option 0.
    uint32_t index = 0, id = 0, size = 0;
    if (c.expectPath) {
      const std::wstring path = directory_->Path() + L"libspyerp.dat";
      wchar_t data[600] = {};
      ASSERT_TRUE(probe_->Option(index++, &id, &size, reinterpret_cast<uint8_t*>(data), sizeof(data)));
      EXPECT_EQ(id, 2u);
      // For the path the size counts wide characters including the terminator, not bytes; for the
      // number below it is the four bytes of the value.
      EXPECT_EQ(size, path.size() + 1);
      EXPECT_EQ(std::wstring(data), path);
    }
    uint8_t data[8] = {};
    ASSERT_TRUE(probe_->Option(index++, &id, &size, data, sizeof(data)));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(size, 4u);
    uint32_t value = 0;
    std::memcpy(&value, data, 4);
    EXPECT_EQ(value, 3000u);
    EXPECT_FALSE(probe_->Option(index, &id, &size, data, sizeof(data))) << "an option too many";

    adapter_->Uninit();
    TearDown();
  }
}

TEST_F(QhAdapterTest, RefusesUnlessBothLibrariesCarryTheVendorSignature) {
  struct Case { const char* what; Copy sdk; Copy companion; bool binds; };
  const Case cases[] = {
      {"both signed by the vendor", Copy::kSignedQh, Copy::kSignedQh, true},
      {"companion missing", Copy::kSignedQh, Copy::kMissing, false},
      {"companion unsigned", Copy::kSignedQh, Copy::kUnsigned, false},
      {"companion signed by another name", Copy::kSignedQh, Copy::kSignedOther, false},
      {"component signed by another name", Copy::kSignedOther, Copy::kSignedQh, false},
      {"component unsigned", Copy::kUnsigned, Copy::kSignedQh, false},
      {"component missing", Copy::kMissing, Copy::kSignedQh, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DirectoryLayout layout;
    layout.sdk = c.sdk;
    layout.companion = c.companion;
    ASSERT_TRUE(Bind(layout));
    EXPECT_EQ(adapter_->Init(&recordLock_), c.binds);
    EXPECT_EQ(Vx::Testing::Qh::StandInLoaded(), c.binds) << "loaded although refused";
    TearDown();
  }
}

TEST_F(QhAdapterTest, SecondInitRefusesWithoutTouchingTheComponent) {
  ASSERT_TRUE(BindAndInit());
  const wchar_t* counters[] = {L"create", L"init", L"option", L"cancel", L"uninit", L"release"};
  std::vector<uint32_t> before;
  for (const wchar_t* counter : counters) before.push_back(probe_->Count(counter));

  EXPECT_FALSE(adapter_->Init(&recordLock_));
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(probe_->Count(counters[i]), before[i]) << i;

  std::vector<Vx::ScanItem> items = MakeItems(1);
  EXPECT_TRUE(adapter_->Query(items.data(), 1)) << "the first binding still serves";
}

TEST_F(QhAdapterTest, ComponentFailingToComeUpFailsInitAndIsReleased) {
  struct Case { const wchar_t* script; uint32_t inits; uint32_t releases; };
  const Case cases[] = {{L"create=fail", 0, 0}, {L"create=null", 0, 0}, {L"init=fail", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script, c.script + wcslen(c.script)));
    ASSERT_TRUE(Bind(DirectoryLayout(), c.script));
    EXPECT_FALSE(adapter_->Init(&recordLock_));
    probe_ = std::make_unique<QhStandInProbe>();
    ASSERT_TRUE(probe_->Loaded());
    EXPECT_EQ(probe_->Count(L"create"), 1u);
    EXPECT_EQ(probe_->Count(L"init"), c.inits);
    EXPECT_EQ(probe_->Count(L"option"), 0u);
    adapter_.reset();  // the context destroys a failed adapter without Uninit
    EXPECT_EQ(probe_->Count(L"uninit"), 0u);
    EXPECT_EQ(probe_->Count(L"release"), c.releases);
    EXPECT_EQ(probe_->Count(L"live"), 0u);
    TearDown();
  }
}

TEST_F(QhAdapterTest, FreesEveryStringOnceAndAFailedLookupLeavesNoAnswer) {
  ASSERT_TRUE(QhStringSpyEnvironment::installed) << "string frees cannot be observed here";
  for (const wchar_t* lookup : {L"lookup=ok", L"lookup=fail"}) {
    const bool fails = wcscmp(lookup, L"lookup=fail") == 0;
    SCOPED_TRACE(fails ? "failing lookup" : "answered lookup");
    ASSERT_TRUE(BindAndInit(std::wstring(lookup) + L";default=5|Name|four|forty-eight"));
    std::vector<Vx::ScanItem> items = MakeItems(4);
    QhStringFreeSpy::Clear();

    EXPECT_EQ(adapter_->Query(items.data(), 4), !fails);
    ASSERT_EQ(probe_->Count(L"strings"), 12u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(QhStringFreeSpy::FreesOf(probe_->String(i)), 1) << i;
    for (const Vx::ScanItem& item : items) {
      EXPECT_EQ(item.qhVerdict, fails ? Vx::kVerdictNoAnswer : Vx::kVerdictMalicious);
      EXPECT_STREQ(item.qhThreatName, fails ? L"" : L"Name");
    }
    adapter_->Uninit();
    TearDown();
  }
}

TEST_F(QhAdapterTest, CancelEndsALookupThatBlocks) {
  ASSERT_TRUE(BindAndInit(L"lookup=block"));
  std::vector<Vx::ScanItem> items = MakeItems(2);
  // Starts as true, so the expected false can only come from the lookup itself.
  bool result = true;
  std::thread worker([&] { result = adapter_->Query(items.data(), 2); });
  // Waits up to 1000 * 10 ms, or 10 seconds, until the worker is inside the component, so that the
  // cancel meets a lookup in progress.
  for (int i = 0; i < 1000 && probe_->Count(L"lookup") == 0; ++i) ::Sleep(10);
  // This must not become an ASSERT: returning here would destroy a thread that is still joinable,
  // which terminates the whole test program.
  EXPECT_EQ(probe_->Count(L"lookup"), 1u);
  adapter_->Cancel();
  // The join also makes it valid to read the result and the items here, since the worker wrote
  // them without a lock.
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(probe_->Count(L"cancel"), 1u);
  for (const Vx::ScanItem& item : items) {
    EXPECT_EQ(item.qhVerdict, Vx::kVerdictNoAnswer);
    EXPECT_STREQ(item.qhThreatName, L"");
  }
}

TEST_F(QhAdapterTest, UninitEndsTheComponentAndUnloadsIt) {
  ASSERT_TRUE(BindAndInit());
  adapter_->Uninit();
  EXPECT_EQ(probe_->Count(L"cancel"), 1u);
  EXPECT_EQ(probe_->Count(L"uninit"), 1u);
  EXPECT_EQ(probe_->Count(L"release"), 1u);
  EXPECT_EQ(probe_->Count(L"live"), 0u);

  std::vector<Vx::ScanItem> items = MakeItems(1);
  EXPECT_FALSE(adapter_->Query(items.data(), 1));
  adapter_->Cancel();
  EXPECT_EQ(probe_->Count(L"cancel"), 1u) << "a released component is not called";
  // A lookup without a component leaves the items as they were, unlike a lookup that failed in the
  // component, which marks them kVerdictNoAnswer.
  EXPECT_EQ(items[0].qhVerdict, Vx::kVerdictNone);
  // The counters were still read through the probe after Uninit, so the unload is checked only
  // once the probe is gone as well.
  probe_.reset();
  EXPECT_FALSE(Vx::Testing::Qh::StandInLoaded());
}

TEST_F(QhAdapterTest, TheContextRunsTheAdapterForItsEngineBit) {
  std::vector<Vx::ScanItem> items = MakeItems(2);
  QhComponentDirectory directory{DirectoryLayout()};
  ASSERT_TRUE(directory.Ready());
  QhScriptScope script(WideHexText(items[1].digest) + L"=2|Adware.Bundle");
  {
    Vx::VxQueryContext context;
    ASSERT_TRUE(context.Initialize(directory.Path(), Vx::ENGINE_QH));
    const std::vector<Vx::ScanItem> before = items;
    EXPECT_TRUE(context.FanOut(items.data(), 2));
    EXPECT_EQ(items[0].qhVerdict, Vx::kVerdictNone);
    EXPECT_EQ(items[1].qhVerdict, Vx::kVerdictGrey);
    EXPECT_STREQ(items[1].qhThreatName, L"Adware.Bundle");
    for (int i = 0; i < 2; ++i) ExpectOnlyQhFieldsChanged(before[i], items[i]);
    context.Stop();
  }
}

}  // namespace
