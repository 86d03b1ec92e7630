// Loads the hub hands to others: the 360 component loading its companion cloudcom2.dll itself, and
// the Tencent server loaded through the COM server cache. Another file put at the path from outside
// Wine (where no hold of a Windows program stops it), at a chosen moment or raced by a watcher the
// moment the checked file is opened, never runs as if it were the checked one: the 360 companion is
// compared once the component has loaded it, and the Tencent server is loaded by the held file's
// own path, so the other file's start-up code does not run at all.
//
// Its own program: a detected swap marks the process as subverted for good and leaves the
// component mapped, which the adapters' other tests must not inherit.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "foundation/trust_checker.h"
#include "foundation/trusted_library.h"
#include "hub/adapters/adapter_factory.h"
#include "hub/scan_item.h"
#include "hub/tests/adapter_test_items.h"
#include "testing/hycqsdk/qh_stand_in_fixture.h"
#include "testing/qmscan/qm_stand_in_fixture.h"
#include "testing/test_support/outside_wine.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/race_watcher.h"
#include "testing/test_support/scratch_directory.h"

namespace {

using Vx::Testing::ProgramFolder;

constexpr int kAttempts = 100;
constexpr wchar_t kPlantedEventVariable[] = L"VX_PLANTED_EVENT";

std::wstring Widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

void Digest(uint32_t index, Vx::ScanItem& item) {
  for (int b = 0; b < 16; ++b) item.digest[b] = static_cast<uint8_t>(0x70 + index * 16 + b);
}

bool EndsWithNoCase(const wchar_t* text, const wchar_t* suffix) {
  const size_t a = std::wcslen(text);
  const size_t b = std::wcslen(suffix);
  return a >= b && ::CompareStringOrdinal(text + a - b, static_cast<int>(b), suffix,
                                          static_cast<int>(b), TRUE) == CSTR_EQUAL;
}

// A named event the planted library sets from its start-up code, for as long as the scope lives.
class PlantedRunEvent {
 public:
  explicit PlantedRunEvent(const std::wstring& tag) {
    const std::wstring name = L"VxHandedLoad-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + tag;
    event_.Reset(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
    ::SetEnvironmentVariableW(kPlantedEventVariable, name.c_str());
  }
  ~PlantedRunEvent() { ::SetEnvironmentVariableW(kPlantedEventVariable, nullptr); }
  bool Ready() const { return event_.IsValid(); }
  bool Ran() const { return ::WaitForSingleObject(event_.Get(), 0) == WAIT_OBJECT_0; }

 private:
  Vx::VxUniqueHandle event_;
};

std::wstring Planted() { return ProgramFolder() + L"planted_library.dll"; }

// Replaces the companion from outside once the trusted loader names the component, that is after
// the companion was held and verified and before the component can load it.
struct CompanionSwap {
  std::wstring companion;
  bool armed = false;
  bool done = false;
};
CompanionSwap g_swap;

void SwapCompanionWhenTheComponentIsNamed(const wchar_t* loadPath) {
  if (!g_swap.armed || g_swap.done || !EndsWithNoCase(loadPath, L"\\HyCQSDK.dll")) return;
  g_swap.done = Vx::Testing::ReplaceFromOutside(Planted(), g_swap.companion);
}

// Whenever the component loads its companion, the module under the companion's name is compared
// with the file held since its check: another file there fails the adapter at that moment (Init
// for the factory and the initialise slot, the lookup for the first lookup) and marks the process;
// a component that never loads it keeps it held, writes denied, until Uninit.
TEST(QhCompanion, ComparedWithTheHeldFileWheneverTheComponentLoadsIt) {
  struct Row {
    const char* label;
    const wchar_t* script;
    bool swapped;
    bool inits;
    bool answers;
  };
  const Row rows[] = {
      {"loaded by the factory", L"companion=create", false, true, true},
      {"loaded by the initialise slot", L"companion=init", false, true, true},
      {"loaded by the first lookup", L"companion=lookup", false, true, true},
      {"never loaded", L"companion=never", false, true, true},
      {"loaded by the factory, replaced after its check", L"companion=create", true, false, false},
      {"loaded by the initialise slot, replaced after its check", L"companion=init", true, false, false},
      {"loaded by the first lookup, replaced after its check", L"companion=lookup", true, true, false},
      {"never loaded, replaced after its check", L"companion=never", true, true, true},
  };
  Vx::SetTrustedLoadNamedHookForTesting(&SwapCompanionWhenTheComponentIsNamed);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    PlantedRunEvent ran(std::to_wstring(++n));
    ASSERT_TRUE(ran.Ready());
    Vx::Testing::Qh::QhComponentDirectory directory{Vx::Testing::Qh::DirectoryLayout()};
    ASSERT_TRUE(directory.Ready());
    Vx::Testing::Qh::QhScriptScope script(row.script);
    const std::wstring companion = directory.Path() + L"cloudcom2.dll";
    g_swap.companion = companion;
    g_swap.armed = row.swapped;
    g_swap.done = false;

    Vx::VxCriticalSection recordLock;
    std::unique_ptr<Vx::IFileSecurityQuery> adapter = Vx::CreateQhCloudQuery();
    adapter->SetModuleDirectory(directory.Path());
    const bool inited = adapter->Init(&recordLock);
    EXPECT_EQ(g_swap.done, row.swapped) << "the companion was not replaced";
    EXPECT_EQ(inited, row.inits);
    if (inited) {
      if (row.script == std::wstring(L"companion=never") && !row.swapped) {
        Vx::VxUniqueFile writer(::CreateFileW(companion.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer.IsValid()) << "the companion is not held while it may still be loaded";
      }
      std::vector<Vx::ScanItem> items = Vx::Testing::Hub::PresetItems(2, &Digest);
      EXPECT_EQ(adapter->Query(items.data(), 2), row.answers);
      adapter->Uninit();
    }
    adapter.reset();
    // The planted copy runs exactly when the component loads it: the rows above are real swaps.
    const bool loadsIt = row.script != std::wstring(L"companion=never");
    EXPECT_EQ(ran.Ran(), row.swapped && loadsIt);
    if (!row.swapped && !loadsIt) {
      Vx::VxUniqueFile writer(::CreateFileW(companion.c_str(), GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
      EXPECT_TRUE(writer.IsValid()) << "the hold outlived the adapter";
    }
  }
  g_swap.armed = false;
  Vx::SetTrustedLoadNamedHookForTesting(nullptr);
  EXPECT_TRUE(Vx::TrustedLoadSubverted());
}

struct Tally {
  int attacked = 0;  // the watcher turned the path before the load returned
  int wins = 0;      // the other file's start-up code ran and the engine came up
  int detected = 0;  // the other file's start-up code ran, the engine refused
  int refused = 0;   // nothing ran, nothing came up
  int clean = 0;     // the checked file came up
};

// A watcher process outside Wine (testing/signing/race_watcher.py) turns an engine file's path to
// the planted library the moment the checked file is first opened or closed.
class HandedLoadRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(watcher_.Start(L"vx-handed-race", Widen(VX_PYTHON), Widen(VX_RACE_WATCHER)))
        << "the watcher did not start";
    root_ = watcher_.Root();
  }

  // Attempt n's folder with `engineFolder` (good\ or dir\) holding `files` (built copies by name)
  // and evil\`name` the planted library; then arms the watcher for `kind` on `name`.
  bool Prepare(int n, const std::wstring& kind, const wchar_t* engineFolder,
               const std::vector<std::pair<std::wstring, std::wstring>>& files, const wchar_t* name) {
    const std::wstring attempt = root_ + std::to_wstring(n) + L"\\";
    if (!::CreateDirectoryW(attempt.c_str(), nullptr) ||
        !::CreateDirectoryW((attempt + engineFolder).c_str(), nullptr) ||
        !::CreateDirectoryW((attempt + L"evil").c_str(), nullptr)) {
      return false;
    }
    for (const auto& file : files) {
      if (!::CopyFileW(file.second.c_str(), (attempt + engineFolder + L"\\" + file.first).c_str(), TRUE))
        return false;
    }
    if (!::CopyFileW(Planted().c_str(), (attempt + L"evil\\" + name).c_str(), TRUE)) return false;
    std::string ascii;
    for (const wchar_t* c = name; *c; ++c) ascii += static_cast<char>(*c);
    return watcher_.Arm(n, kind, ascii);
  }

  void Count(bool attacked, bool ran, bool up, Tally* tally) {
    if (attacked) ++tally->attacked;
    if (ran && up) ++tally->wins;
    else if (ran) ++tally->detected;
    else if (up) ++tally->clean;
    else ++tally->refused;
  }

  static void Print(const char* what, const Tally& tally) {
    std::printf("%s: %d attempts, path turned in %d; wins %d, other file ran but refused %d, "
                "refused before anything ran %d, checked file came up %d\n",
                what, kAttempts, tally.attacked, tally.wins, tally.detected, tally.refused,
                tally.clean);
  }

  Vx::Testing::RaceWatcher watcher_;
  std::wstring root_;
};

// The Tencent server's folder is a link retargeted to a folder holding the planted library when
// the adapter opens the checked server: the server cache loads the file its own hold names, so
// nothing but the checked server is ever mapped, and the planted start-up code never runs.
TEST_F(HandedLoadRaceTest, TencentServerFolderLinkRetargetedWhenTheServerIsOpened) {
  using Vx::Testing::Qm::BuiltCopyPath;
  const std::wstring signedServer = BuiltCopyPath(Vx::Testing::Qm::Copy::kSignedQm);
  Tally tally;
  for (int n = 0; n < kAttempts; ++n) {
    PlantedRunEvent ran(L"qm-" + std::to_wstring(n));
    ASSERT_TRUE(ran.Ready());
    ASSERT_TRUE(Prepare(n, L"link", L"good", {{L"QmScan.dll", signedServer}}, L"QmScan.dll"));
    const std::wstring attempt = root_ + std::to_wstring(n) + L"\\";
    Vx::VxCriticalSection recordLock;
    std::unique_ptr<Vx::IFileSecurityQuery> adapter = Vx::CreateQmLocalQuery();
    adapter->SetModuleDirectory(attempt + L"link\\");
    const bool up = adapter->Init(&recordLock);
    // The watcher acts on the first open; by now it has, or it never will.
    const bool attacked = Vx::Testing::SameFile(attempt + L"link\\QmScan.dll", attempt + L"evil\\QmScan.dll");
    if (up) adapter->Uninit();
    adapter.reset();
    Count(attacked, ran.Ran(), up, &tally);
    EXPECT_FALSE(ran.Ran()) << "attempt " << n << ": the planted server's start-up code ran";
  }
  Print("Tencent server, folder link", tally);
  EXPECT_GE(tally.attacked, kAttempts / 2) << "the race was not run";
  EXPECT_EQ(tally.wins, 0);
  EXPECT_EQ(tally.detected, 0);
}

// The 360 companion is replaced by the planted library the moment a check that opened it by its
// path closes it: the component then loads the planted file itself, and that is caught before the
// adapter serves.
TEST_F(HandedLoadRaceTest, QhCompanionReplacedWhenItsCheckClosesIt) {
  using Vx::Testing::Qh::BuiltCopyPath;
  using Vx::Testing::Qh::Copy;
  Tally tally;
  for (int n = 0; n < kAttempts; ++n) {
    PlantedRunEvent ran(L"qh-" + std::to_wstring(n));
    ASSERT_TRUE(ran.Ready());
    ASSERT_TRUE(Prepare(n, L"swap", L"dir",
                        {{L"HyCQSDK.dll", BuiltCopyPath(Copy::kSignedQh, L"HyCQSDK.dll")},
                         {L"cloudcom2.dll", BuiltCopyPath(Copy::kSignedQh, L"cloudcom2.dll")}},
                        L"cloudcom2.dll"));
    const std::wstring attempt = root_ + std::to_wstring(n) + L"\\";
    Vx::VxCriticalSection recordLock;
    std::unique_ptr<Vx::IFileSecurityQuery> adapter = Vx::CreateQhCloudQuery();
    adapter->SetModuleDirectory(attempt + L"dir\\");
    bool up = adapter->Init(&recordLock);
    if (up) {
      std::vector<Vx::ScanItem> items = Vx::Testing::Hub::PresetItems(1, &Digest);
      up = adapter->Query(items.data(), 1);
      adapter->Uninit();
    }
    adapter.reset();
    const bool attacked =
        ::GetFileAttributesW((attempt + L"evil\\cloudcom2.dll").c_str()) == INVALID_FILE_ATTRIBUTES;
    Count(attacked, ran.Ran(), up, &tally);
  }
  Print("360 companion, file replaced", tally);
  EXPECT_GE(tally.attacked, kAttempts / 2) << "the race was not run";
  EXPECT_EQ(tally.wins, 0);
}

}  // namespace
