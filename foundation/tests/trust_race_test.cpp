// Races against a trusted load, made from outside Wine: a watcher process turns the library's path
// to another file the moment the checked file is opened, by retargeting a folder link or by
// renaming a folder of the path, or replaces a companion the library links the moment its check
// closes it. Whatever the path names by the time the loader opens it, the load serves only the
// files that were verified. Each kind runs many attempts; the tallies are printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "foundation/tests/trust_test_support.h"
#include "foundation/trust_checker.h"
#include "foundation/trusted_library.h"
#include "testing/test_support/program_folder.h"
#include "testing/test_support/race_watcher.h"
#include "testing/test_support/scratch_directory.h"
#include "vx_build_settings.h"

namespace {

using Vx::Testing::ProgramFolder;
using Vx::Testing::FixturePath;

constexpr int kAttempts = 100;
constexpr wchar_t kPlantedEventVariable[] = L"VX_PLANTED_EVENT";

using MarkFn = int (*)();

int Mark(HMODULE module) {
  auto mark = Vx::VxGetFunction<MarkFn>(module, "TrustFixtureMark");
  return mark ? mark() : -1;
}

std::wstring Widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

struct Tally {
  int attacked = 0;  // the watcher turned the path before the load returned
  int wins = 0;      // the other file's start-up code ran and the load was served
  int detected = 0;  // the other file's start-up code ran, the load was refused
  int refused = 0;   // nothing ran, nothing served
  int clean = 0;     // the verified file was served
};

class TrustRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vx::VxTrustChecker::Instance()->ReleaseState();
    ASSERT_TRUE(watcher_.Start(L"vx-race", Widen(VX_PYTHON), Widen(VX_RACE_WATCHER)))
        << "the watcher did not start";
    root_ = watcher_.Root();
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(kPlantedEventVariable, nullptr);
    Vx::VxTrustChecker::Instance()->ReleaseState();
  }

  // `kind` is "link", "rename" or "swap" (see race_watcher.py). The loaded library is x.dll (the
  // maker1 fixture) or, with `companion`, the fixture engine that links trust_companion.dll, laid
  // beside it; the watcher turns the path of `companion ? trust_companion.dll : x.dll`.
  Tally Run(const std::wstring& kind, bool companion = false) {
    Tally tally;
    const std::wstring library = companion ? L"engine.dll" : L"x.dll";
    const std::wstring turned = companion ? L"trust_companion.dll" : L"x.dll";
    const int expectedMark = companion ? 0xC0DE : 0x5EED;
    for (int n = 0; n < kAttempts; ++n) {
      const std::wstring attempt = root_ + std::to_wstring(n) + L"\\";
      const std::wstring checked = attempt + (kind == L"link" ? L"good\\" : L"dir\\");
      const std::wstring other = attempt + L"evil\\";
      const std::wstring folder = attempt + (kind == L"link" ? L"link\\" : L"dir\\");
      const std::wstring path = folder + library;
      EXPECT_TRUE(::CreateDirectoryW(attempt.c_str(), nullptr));
      EXPECT_TRUE(::CreateDirectoryW(checked.c_str(), nullptr));
      EXPECT_TRUE(::CreateDirectoryW(other.c_str(), nullptr));
      if (companion) {
        EXPECT_TRUE(::CopyFileW(FixturePath(L"companion\\engine.dll").c_str(), (checked + library).c_str(), TRUE));
        EXPECT_TRUE(::CopyFileW(FixturePath(L"companion\\trust_companion.dll").c_str(),
                                (checked + turned).c_str(), TRUE));
      } else {
        EXPECT_TRUE(::CopyFileW(FixturePath(L"maker1.dll").c_str(), (checked + library).c_str(), TRUE));
      }
      EXPECT_TRUE(::CopyFileW((ProgramFolder() + L"planted_library.dll").c_str(),
                              (other + turned).c_str(), TRUE));
      const std::wstring eventName = L"VxTrustRace-" + std::to_wstring(::GetCurrentProcessId()) +
                                     L"-" + kind + L"-" + std::to_wstring(companion) + L"-" +
                                     std::to_wstring(n);
      Vx::VxUniqueHandle ran(::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
      EXPECT_TRUE(ran.IsValid());
      ::SetEnvironmentVariableW(kPlantedEventVariable, eventName.c_str());

      if (!watcher_.Arm(n, kind, std::string(turned.begin(), turned.end()))) {
        ADD_FAILURE() << "the watcher did not arm attempt " << n;
        return tally;
      }
      Vx::VxUniqueModule module;
      bool served = false;
      if (companion) {
        // In a process of its own: a companion settled here stays loaded, and its name with it.
        const DWORD exit = RunChild(path, expectedMark);
        if (exit > 2) {
          ADD_FAILURE() << "attempt " << n << ": the load's process gave " << exit;
          return tally;
        }
        served = exit != 1;
      } else {
        module = Vx::LoadTrustedLibrary(path.c_str(), Vx::Settings::kTrustedSignerNames[0]);
        served = module.IsValid();
      }
      const bool otherRan = ::WaitForSingleObject(ran.Get(), 0) == WAIT_OBJECT_0;
      // The watcher acts on the first open (or close); by now it has, or it never will.
      bool attacked = false;
      if (kind == L"rename") {
        attacked = ::GetFileAttributesW((attempt + L"dir.old").c_str()) != INVALID_FILE_ATTRIBUTES;
      } else if (kind == L"swap") {
        attacked = ::GetFileAttributesW((other + turned).c_str()) == INVALID_FILE_ATTRIBUTES;
      } else {
        attacked = Vx::Testing::SameFile(folder + turned, other + turned);
      }
      if (attacked) ++tally.attacked;
      if (otherRan && served) {
        ++tally.wins;
      } else if (otherRan) {
        ++tally.detected;
      } else if (served) {
        if (module.IsValid()) {
          EXPECT_EQ(Mark(module.Get()), expectedMark);
        }
        ++tally.clean;
      } else {
        ++tally.refused;
      }
    }
    std::printf("%ls%ls: %d attempts, path turned in %d; wins %d, other file ran but refused %d, "
                "refused before anything ran %d, verified file served %d\n",
                kind.c_str(), companion ? L" (companion)" : L"", kAttempts, tally.attacked, tally.wins,
                tally.detected, tally.refused, tally.clean);
    return tally;
  }

  // Exit code of trusted_load_child.exe loading `path` (see there); 4 when it could not be run or
  // did not end within a minute.
  static DWORD RunChild(const std::wstring& path, int mark) {
    wchar_t hex[16];
    std::swprintf(hex, 16, L"%x", mark);
    std::wstring command = L"\"" + ProgramFolder() + L"trusted_load_child.exe\" \"" + path + L"\" " + hex;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
      return 4;
    }
    Vx::VxUniqueHandle process(started.hProcess);
    Vx::VxUniqueHandle thread(started.hThread);
    DWORD exit = 4;
    if (::WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(process.Get(), &exit)) {
      return 4;
    }
    return exit;
  }

  Vx::Testing::RaceWatcher watcher_;
  std::wstring root_;
};

TEST_F(TrustRaceTest, FolderLinkRetargetedWhenTheCheckedFileIsOpened) {
  const Tally tally = Run(L"link");
  EXPECT_GE(tally.attacked, kAttempts / 2) << "the race was not run";
  EXPECT_EQ(tally.wins, 0);
}

TEST_F(TrustRaceTest, FolderRenamedWhenTheCheckedFileIsOpened) {
  const Tally tally = Run(L"rename");
  EXPECT_GE(tally.attacked, kAttempts / 2) << "the race was not run";
  EXPECT_EQ(tally.wins, 0);
}

// A companion the library links, beside it, replaced by the planted library the moment a check
// that opened it by its path closes it (from outside Wine, which no hold stops): the library is
// never served with it, whether the replacement is refused before it runs or found after.
TEST_F(TrustRaceTest, CompanionReplacedWhenItsCheckClosesIt) {
  const Tally tally = Run(L"swap", true);
  EXPECT_GE(tally.attacked, kAttempts / 2) << "the race was not run";
  EXPECT_EQ(tally.wins, 0);
}

}  // namespace
