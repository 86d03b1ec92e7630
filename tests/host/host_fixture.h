// Shared pieces of the scan host's end-to-end tests: where the binaries are, a fixture that owns a
// script block and a channel controller, and snapshots of the mapping's bytes.
//
// The controller's destructor stops (or terminates) a host that still runs, so a failing test never
// leaves one behind. One test at a time; every named object carries a unique name.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "testing/scripted_engine/engine_script.h"
#include "testing/test_support/program_folder.h"

namespace Vx {
namespace Testing {
namespace Host {

std::wstring EnginePath();    // the scripted stand-in with every export
std::wstring EngineWithoutCancelPath();
std::wstring UniqueName(const wchar_t* tag);

// A Corvane that is given only a command line, with no channel prepared.
struct BareRun {
  bool started = false;
  bool ended = false;
  int32_t exitCode = 0;
};
BareRun RunHostWithArguments(const std::wstring& arguments, DWORD milliseconds = 20000);

class HostFixture : public ::testing::Test {
 public:
  bool HostRunning() { return channel_->Host().IsRunning(); }

 protected:
  void SetUp() override;

  // A channel over the scripted engine (or `enginePath`), created but not started.
  Vx::Controller::ChannelController& MakeChannel(Vx::Controller::ChannelOptions options = {});
  // MakeChannel, start, wait for readiness.
  Vx::Controller::ChannelController& StartReadyChannel(Vx::Controller::ChannelOptions options = {});

  // Waits for the host to end; its exit code, or a marker when it did not end in time.
  int32_t WaitHostExit(DWORD milliseconds = 20000);

  std::vector<uint8_t> ViewBytes(size_t from);

  // Polls the header under plain takes of the named mutex until `done` holds (true) or the time
  // is up (false); for at least `atLeastMs` either way. Any take that finds the mutex abandoned
  // by an ended host thread sets *sawAbandoned.
  bool PollHeader(bool (*done)(const Vx::ChannelHeader& header, HostFixture* self), DWORD milliseconds,
                  DWORD atLeastMs, bool* sawAbandoned);

  Vx::Testing::EngineScriptMapping script_;
  std::unique_ptr<Vx::Controller::ChannelController> channel_;
};

constexpr int32_t kHostStillRunning = 0x7FFF0001;

Vx::ChannelRequest Request(uint32_t tag, uint8_t digestSeed);

// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadWhole(const std::wstring& path);
// A copy of `source` at `path` (a new file) with the byte at `offset` changed; false when it could
// not be made.
bool CopyWithOneByteChanged(const std::wstring& source, const std::wstring& path, size_t offset);

}  // namespace Host
}  // namespace Testing
}  // namespace Vx
