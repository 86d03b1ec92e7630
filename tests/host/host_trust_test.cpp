// The trust check as the host applies it to the engine hub, on really signed copies: which hubs an
// unsigned host and a host signed under a trusted name serve or refuse, a signed host whose file is
// swapped while it runs, relative engine paths, the longest engine path, and a library planted
// beside the host under a name the platform loads by name.
#include "tests/host/host_fixture.h"

#include "testing/test_support/planted_library.h"
#include "testing/test_support/scratch_directory.h"

namespace Vx {
namespace Testing {
namespace Host {
namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;
using Vx::Controller::ScanResult;

std::wstring TrustDirectory() { return Vx::Testing::ProgramFolder() + L"host_trust\\"; }
std::wstring SignedHost() { return TrustDirectory() + L"signed_host\\Corvane.exe"; }
std::wstring UnsignedHost() { return Vx::Testing::ProgramFolder() + L"Corvane.exe"; }
std::wstring EnginesDirectory() { return TrustDirectory() + L"engines\\"; }
// The scripted hub signed by `signer` (maker1, maker2, other) or left unsigned ("unsigned"); in
// "companion" and "companion_unsigned", the build that links trust_companion.dll, signed under
// maker1, beside that companion signed under maker1 or left unsigned.
std::wstring Engine(const wchar_t* signer) {
  return EnginesDirectory() + signer + L"\\ScriptedEngine.dll";
}

// Restores the current directory when it goes.
class CurrentDirectoryScope {
 public:
  explicit CurrentDirectoryScope(const std::wstring& directory) {
    wchar_t previous[MAX_PATH * 2];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 2, previous);
    previous_.assign(previous, length);
    changed_ = ::SetCurrentDirectoryW(directory.c_str()) != FALSE;
  }
  ~CurrentDirectoryScope() { ::SetCurrentDirectoryW(previous_.c_str()); }
  bool Changed() const { return changed_; }

 private:
  std::wstring previous_;
  bool changed_ = false;
};

class HostTrustTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    script_->verdicts[0] = 5;
    script_->verdicts[1] = 4;
    script_->verdicts[2] = 3;
  }

  // Runs `host` on `engine`: served means ready and one batch answered by the engine; refused means
  // error 2 then state 6, with the engine's InitQuery never called.
  void ExpectServedOrRefused(const std::wstring& host, const std::wstring& engine, bool served) {
    script_->initCalls = 0;
    ChannelOptions options;
    options.hostPath = host;
    options.enginePath = engine;
    ChannelController& channel = MakeChannel(options);
    ASSERT_TRUE(channel.StartHost()) << channel.LastErrorText();
    if (served) {
      ASSERT_TRUE(channel.WaitReady(20000)) << channel.DescribeStatus();
      std::vector<uint32_t> tags;
      ASSERT_TRUE(channel.SubmitDigests({Vx::Controller::FilledDigest(7)}, &tags));
      std::vector<ScanResult> results;
      ASSERT_TRUE(channel.ReceiveAll(&results, 20000)) << channel.DescribeStatus();
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].userData0, tags[0]);
      EXPECT_EQ(results[0].ndVerdict, 5u);
      EXPECT_EQ(results[0].qmVerdict, 4u);
      EXPECT_EQ(results[0].qhVerdict, 3u);
      EXPECT_TRUE(channel.Stop(20000));
    } else {
      EXPECT_FALSE(channel.WaitReady(20000));
      EXPECT_EQ(WaitHostExit(), 0);
      const Vx::Controller::HostStatus status = channel.Status();
      EXPECT_EQ(status.errorCode, Vx::kChannelErrorEngineBinding);
      EXPECT_EQ(status.hostState, Vx::kHostStateClosing);
      EXPECT_EQ(script_->initCalls, 0u);
    }
  }
};

struct PolicyRow {
  const char* label;
  bool signedHost;
  const wchar_t* engineSigner;
  bool served;
};

TEST_F(HostTrustTest, EachHostServesOnlyTheHubsItsPolicyAccepts) {
  const PolicyRow rows[] = {
      {"unsigned host, hub signed by another name", false, L"other", false},
      {"unsigned host, unsigned hub", false, L"unsigned", true},
      {"unsigned host, hub signed under the first trusted name", false, L"maker1", true},
      {"unsigned host, hub signed under the second trusted name", false, L"maker2", true},
      {"signed host, unsigned hub", true, L"unsigned", false},
      {"signed host, hub signed by another name", true, L"other", false},
      {"signed host, hub signed under the other trusted name", true, L"maker2", false},
      {"signed host, hub signed under its own name", true, L"maker1", true},
      // A hub that links a companion beside it: the companion is judged by the same rule.
      {"signed host, own signer's hub with its companion signed alike", true, L"companion", true},
      {"signed host, own signer's hub with an unsigned companion", true, L"companion_unsigned", false},
      {"unsigned host, signed hub with an unsigned companion", false, L"companion_unsigned", true},
  };
  for (const PolicyRow& row : rows) {
    SCOPED_TRACE(row.label);
    ExpectServedOrRefused(row.signedHost ? SignedHost() : UnsignedHost(), Engine(row.engineSigner),
                          row.served);
  }
}

// The host's own signer is read from the file its image was mapped from. Renamed away while the
// host is suspended and replaced by an unsigned copy, the file at its path is not that file: the
// host knows no reference and refuses every hub, its own signer's included.
TEST_F(HostTrustTest, SignedHostWhoseFileIsSwappedBeforeItRunsRefusesEveryHub) {
  for (const wchar_t* signer : {L"unsigned", L"maker1"}) {
    SCOPED_TRACE(signer);
    script_->initCalls = 0;
    Vx::Testing::ScratchDirectory directory(Vx::Testing::TempDirectory(), L"vx-swap-");
    ASSERT_TRUE(directory.Ready());
    const std::wstring hostPath = directory.Path() + L"Corvane.exe";
    ASSERT_TRUE(directory.CopyIn(SignedHost(), L"Corvane.exe"));

    ChannelOptions options;
    options.enginePath = Engine(signer);
    options.hostPath = hostPath;
    ChannelController& channel = MakeChannel(options);

    std::wstring commandLine = L"\"" + hostPath + L"\" --shm=" + channel.ChannelName();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(hostPath.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                                 CREATE_SUSPENDED, nullptr, nullptr, &startup, &started));
    Vx::VxUniqueHandle process(started.hProcess);
    Vx::VxUniqueHandle thread(started.hThread);
    struct EndIfRunning {
      HANDLE process;
      ~EndIfRunning() {
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
          ::TerminateProcess(process, 0xDEAD);
          ::WaitForSingleObject(process, 10000);
        }
      }
    } guard{process.Get()};

    ASSERT_TRUE(::MoveFileW(hostPath.c_str(), (directory.Path() + L"Corvane.away.exe").c_str()));
    ASSERT_TRUE(::CopyFileW(UnsignedHost().c_str(), hostPath.c_str(), TRUE));
    ASSERT_NE(::ResumeThread(thread.Get()), static_cast<DWORD>(-1));

    ASSERT_EQ(::WaitForSingleObject(process.Get(), 20000), WAIT_OBJECT_0);
    const Vx::Controller::HostStatus status = channel.Status();
    EXPECT_EQ(status.errorCode, Vx::kChannelErrorEngineBinding);
    EXPECT_EQ(status.hostState, Vx::kHostStateClosing);
    EXPECT_EQ(script_->initCalls, 0u);
  }
}

struct RelativeRow {
  const char* label;
  bool signedHost;
  const wchar_t* currentDirectory;  // below the engines folder; empty: the engines folder
  const wchar_t* enginePath;
  bool served;
};

// A relative engine path is taken against the host's current directory (the hosts live elsewhere),
// and the signature check still decides what loads from there: a signed host refuses an unsigned or
// foreign hub planted in its current directory.
TEST_F(HostTrustTest, RelativeEnginePathsStartInTheCurrentDirectoryAndAreStillChecked) {
  const RelativeRow rows[] = {
      {"signed host, own signer's hub by bare name", true, L"maker1", L"ScriptedEngine.dll", true},
      {"signed host, own signer's hub in a subfolder", true, L"", L"maker1\\ScriptedEngine.dll", true},
      {"signed host, unsigned hub by bare name", true, L"unsigned", L"ScriptedEngine.dll", false},
      {"signed host, foreign hub in a subfolder", true, L"", L"other\\ScriptedEngine.dll", false},
      {"unsigned host, unsigned hub by bare name", false, L"unsigned", L"ScriptedEngine.dll", true},
      {"unsigned host, foreign hub by bare name", false, L"other", L"ScriptedEngine.dll", false},
  };
  for (const RelativeRow& row : rows) {
    SCOPED_TRACE(row.label);
    CurrentDirectoryScope current(EnginesDirectory() + row.currentDirectory);
    ASSERT_TRUE(current.Changed());
    ExpectServedOrRefused(row.signedHost ? SignedHost() : UnsignedHost(), row.enginePath, row.served);
  }
}

// A copy of the scripted hub at a path of exactly `length` characters below `root`, made through
// nested folders; empty when it could not be made.
std::wstring EngineCopyAtLength(const std::wstring& root, size_t length) {
  const std::wstring name = L"ScriptedEngine.dll";
  if (root.size() + name.size() >= length) return std::wstring();
  size_t remaining = length - root.size() - name.size();  // folder names, each with its '\'
  std::wstring path = root;
  while (remaining > 0) {
    // Up to 200 characters a folder, never leaving a lone separator for the last one.
    size_t folder = remaining - 1 > 200 ? 200 : remaining - 1;
    if (remaining - (folder + 1) == 1) --folder;
    path += std::wstring(folder, L'd') + L"\\";
    remaining -= folder + 1;
    if (!::CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr)) return std::wstring();
  }
  path += name;
  if (!::CopyFileW((Vx::Testing::ProgramFolder() + name).c_str(), (L"\\\\?\\" + path).c_str(), TRUE)) {
    return std::wstring();
  }
  return path;
}

// The host keeps an engine path of up to 520 characters, as the trust check does: a hub at a path
// of exactly 520 characters is served, one at 521 is refused (error 2) although it is there.
TEST_F(HostTrustTest, EnginePathsUpTo520CharactersAreServed) {
  for (const size_t length : {size_t{520}, size_t{521}}) {
    SCOPED_TRACE(length);
    Vx::Testing::ScratchDirectory directory(Vx::Testing::TempDirectory(), L"vx-long-");
    ASSERT_TRUE(directory.Ready());
    const std::wstring engine = EngineCopyAtLength(directory.Path(), length);
    ASSERT_EQ(engine.size(), length);
    ExpectServedOrRefused(UnsignedHost(), engine, length <= 520);
  }
}

// With a Windows-like search order for uxtheme.dll, the platform loads it by name once the host has
// started OLE (for the trust check); a copy planted beside the host is never the one loaded.
TEST_F(HostTrustTest, LibraryPlantedBesideTheHostIsNotFoundByName) {
  const std::wstring program = L"CorvanePlanted" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  Vx::Testing::PlantedLibrary planted(L"vx-plant-", UnsignedHost(), program, L"uxtheme");
  ASSERT_TRUE(planted.Ready()) << planted.Failure();
  ExpectServedOrRefused(planted.ProgramPath(), EnginePath(), true);
  EXPECT_EQ(::WaitForSingleObject(planted.RanEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace Host
}  // namespace Testing
}  // namespace Vx
