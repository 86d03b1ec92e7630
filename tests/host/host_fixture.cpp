#include "tests/host/host_fixture.h"

#include <cstring>

#include "foundation/scoped_handle.h"
#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Testing {
namespace Host {

std::wstring EnginePath() { return Vx::Testing::ProgramFolder() + L"ScriptedEngine.dll"; }
std::wstring EngineWithoutCancelPath() { return Vx::Testing::ProgramFolder() + L"ScriptedEngineNoCancel.dll"; }

// The process id keeps parallel runs apart, the counter separates calls within one process, and
// the tick count helps when a process id is used again.
std::wstring UniqueName(const wchar_t* tag) {
  static LONG sequence = 0;
  return std::wstring(L"VxHostTest-") + tag + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(++sequence) + L"-" + std::to_wstring(::GetTickCount());
}

BareRun RunHostWithArguments(const std::wstring& arguments, DWORD milliseconds) {
  BareRun run;
  Vx::Controller::HostProcess host;
  run.started = host.Start(Vx::Testing::ProgramFolder() + L"Corvane.exe", arguments);
  if (!run.started) return run;
  DWORD code = 0;
  run.ended = host.WaitForExit(milliseconds, &code);
  // Made signed so that tests can compare with -1, which Windows reports as 0xFFFFFFFF.
  run.exitCode = static_cast<int32_t>(code);
  return run;
}

// A fatal failure in SetUp makes the test framework skip the test body, so no test runs without
// its script.
void HostFixture::SetUp() { ASSERT_TRUE(script_.Create()); }

// Fills in just the paths the test left empty. The reference returned is valid until the next
// call, which destroys this channel.
Vx::Controller::ChannelController& HostFixture::MakeChannel(Vx::Controller::ChannelOptions options) {
  if (options.enginePath.empty()) options.enginePath = EnginePath();
  if (options.hostPath.empty()) options.hostPath = Vx::Testing::ProgramFolder() + L"Corvane.exe";
  channel_.reset(new Vx::Controller::ChannelController(options));
  EXPECT_TRUE(channel_->Create()) << channel_->LastErrorText();
  return *channel_;
}

Vx::Controller::ChannelController& HostFixture::StartReadyChannel(Vx::Controller::ChannelOptions options) {
  Vx::Controller::ChannelController& channel = MakeChannel(options);
  EXPECT_TRUE(channel.StartHost()) << channel.LastErrorText();
  EXPECT_TRUE(channel.WaitReady(20000)) << channel.LastErrorText();
  return channel;
}

int32_t HostFixture::WaitHostExit(DWORD milliseconds) {
  DWORD code = 0;
  if (!channel_->Host().WaitForExit(milliseconds, &code)) return kHostStillRunning;
  return static_cast<int32_t>(code);
}

std::vector<uint8_t> HostFixture::ViewBytes(size_t from) {
  Vx::Controller::ChannelController::HeaderLock lock(channel_->Mutex());
  const uint8_t* view = channel_->RawView();
  return std::vector<uint8_t>(view + from, view + channel_->RawViewSize());
}

// Takes and releases the mutex about every 5 ms until done has been true once and atLeastMs has
// passed, or until the time is up. With atLeastMs 500 and done true after 20 ms it goes on taking
// the mutex for the rest, to catch an owner that ends later. sawAbandoned is only ever set to
// true, so the caller must start it at false.
bool HostFixture::PollHeader(bool (*done)(const Vx::ChannelHeader& header, HostFixture* self),
                             DWORD milliseconds, DWORD atLeastMs, bool* sawAbandoned) {
  const ULONGLONG start = ::GetTickCount64();
  bool reached = false;
  for (;;) {
    const DWORD taken = ::WaitForSingleObject(channel_->Mutex()->Handle(), 5000);
    // Windows reports an abandoned mutex just to the first wait that gets it. That wait also owns
    // the mutex, so it is released below like a normal take.
    if (taken == WAIT_ABANDONED) *sawAbandoned = true;
    const bool locked = taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED;
    // Once reached, the result stays true and done is not called again, even if the header changes
    // back.
    reached = reached || done(*channel_->RawHeader(), this);
    if (locked) ::ReleaseMutex(channel_->Mutex()->Handle());
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    if ((reached && elapsed >= atLeastMs) || elapsed >= milliseconds) return reached;
    ::Sleep(5);
  }
}

Vx::ChannelRequest Request(uint32_t tag, uint8_t digestSeed) {
  Vx::ChannelRequest request;
  std::memset(&request, 0, sizeof(request));
  request.userData0 = tag;
  // The three words differ for the same tag, so swapped fields show up: tag 30 gives 0x1E,
  // 0x1111110F and 0x2222223C.
  request.userData1 = tag ^ 0x11111111;
  request.userData2 = tag ^ 0x22222222;
  // Non-zero, so reserved bytes copied into an engine item would be noticed.
  std::memset(request.reserved, 0xEE, sizeof(request.reserved));
  // Sixteen consecutive values that wrap at 256: seed 250 gives 250 to 255, then 0 to 9.
  for (int i = 0; i < 16; ++i) request.digest[i] = static_cast<uint8_t>(digestSeed + i);
  return request;
}

std::string ReadWhole(const std::wstring& path) {
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                      nullptr));
  std::string bytes(file.IsValid() ? ::GetFileSize(file.Get(), nullptr) : 0, '\0');
  DWORD done = 0;
  if (bytes.empty() || !::ReadFile(file.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &done, nullptr)) {
    return std::string();
  }
  bytes.resize(done);
  return bytes;
}

bool CopyWithOneByteChanged(const std::wstring& source, const std::wstring& path, size_t offset) {
  std::string bytes = ReadWhole(source);
  if (offset == 0 || offset >= bytes.size()) return false;
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
  Vx::VxUniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  DWORD done = 0;
  return file.IsValid() && ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
         done == bytes.size();
}

}  // namespace Host
}  // namespace Testing
}  // namespace Vx
