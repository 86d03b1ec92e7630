// The host's command line and the checks it makes before it serves a channel: whatever it refuses,
// it leaves the controller's mapping exactly as it was.
#include "tests/host/host_fixture.h"

namespace Vx {
namespace Testing {
namespace Host {
namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::ChannelOptions;

// Builds the mapping name and the command line separately to show where the host stops reading the
// name. With base B, the second case passes "/x --shm=B /y" and creates a mapping named "B /y", so
// the host finds it only by taking everything after the option, blanks included.
struct CommandLineCase {
  const wchar_t* label;
  std::wstring mappingSuffix;  // the mapping is named <unique base> + suffix
  std::wstring before;         // arguments: before + "<option><base>" + after
  const wchar_t* option;
  std::wstring after;
  bool opens;
};

class HostEntryTest : public HostFixture {};

TEST_F(HostEntryTest, CommandLineNamesTheMappingToTheEndOfTheLine) {
  const CommandLineCase cases[] = {
      {L"plain name", L"", L"", L"--shm=", L"", true},
      {L"name runs to the end of the line", L" /y", L"/x ", L"--shm=", L" /y", true},
      {L"option in capitals", L"", L"", L"--SHM=", L"", false},
  };
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::wstring base = UniqueName(L"Abc");
    ChannelOptions options;
    options.channelName = base + c.mappingSuffix;
    ChannelController& channel = MakeChannel(options);
    // The count runs on through the cases, so each one checks that it grew by one instead of
    // checking a fixed value.
    const uint32_t initCallsBefore = script_->initCalls;
    ASSERT_TRUE(channel.StartHostWithArguments(c.before + c.option + base + c.after));
    if (c.opens) {
      EXPECT_TRUE(channel.WaitReady(20000)) << channel.LastErrorText();
      EXPECT_TRUE(channel.Stop(20000));
      EXPECT_EQ(WaitHostExit(), 0);
      EXPECT_EQ(script_->initCalls, initCallsBefore + 1);
    } else {
      // The option is matched with its case, so "--SHM=" counts as no name at all and gives -1,
      // although the mapping exists.
      EXPECT_EQ(WaitHostExit(), -1);
      // Still 0 because the host ended before it wrote any state.
      EXPECT_EQ(channel.Status().hostState, 0u);
    }
  }
}

// Runs the bare process without fixture, script or channel. It separates a command line without a
// name, which gives -1, from a name that leads nowhere, which gives 0.
TEST(HostEntry, WithoutAUsableNameTheHostEndsWithMinusOne) {
  const struct {
    const wchar_t* arguments;
    int32_t exitCode;
  } cases[] = {
      {L"", -1},
      {L"--shm=", -1},
      {L"--SHM=Abc", -1},
      {L"/x /y", -1},
      // A name that no mapping carries is usable: the channel just cannot be opened.
      {L"--shm=VxHostTest-no-such-mapping", 0},
  };
  for (const auto& c : cases) {
    const BareRun run = RunHostWithArguments(c.arguments);
    ASSERT_TRUE(run.started);
    // Checked apart from the exit code, which RunHostWithArguments fills in even when the wait
    // timed out.
    EXPECT_TRUE(run.ended) << c.arguments;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
  }
}

// One reason for the host to refuse a channel: either a kernel object the controller did not
// create, through options, or a header field changed by corrupt.
struct RefusedChannelCase {
  const wchar_t* label;
  ChannelOptions options;
  void (*corrupt)(Vx::ChannelHeader* header);
};

TEST_F(HostEntryTest, RefusedChannelIsLeftUntouched) {
  auto noChange = [](Vx::ChannelHeader*) {};
  // Each of these lacks exactly one of the three objects, so a refusal can be put down to that
  // one.
  ChannelOptions noRequestEvent, noResultEvent, noMutex;
  noRequestEvent.createRequestEvent = false;
  noResultEvent.createResultEvent = false;
  noMutex.createMutex = false;
  const RefusedChannelCase cases[] = {
      {L"stopFlag already set", {}, [](Vx::ChannelHeader* h) { h->stopFlag = 1; }},
      {L"wrong magic", {}, [](Vx::ChannelHeader* h) { h->magic = 0x3D6; }},
      {L"wrong request record size", {}, [](Vx::ChannelHeader* h) { h->requestRecordSize = 37; }},
      {L"wrong result record size", {}, [](Vx::ChannelHeader* h) { h->resultRecordSize = 200; }},
      {L"controller process gone", {}, [](Vx::ChannelHeader* h) { h->controllerPid = 0x7FFFFFF0; }},
      {L"no request event", noRequestEvent, noChange},
      {L"no result event", noResultEvent, noChange},
      {L"no mutex", noMutex, noChange},
      {L"request event name without terminator",
       {},
       [](Vx::ChannelHeader* h) {
         // Fills the whole array, last element included, so the name has no terminator within its
         // field.
         for (wchar_t& c : h->requestEventName) c = L'R';
       }},
  };
  for (const RefusedChannelCase& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelController& channel = MakeChannel(c.options);
    {
      ChannelController::HeaderLock lock(channel.Mutex());
      c.corrupt(channel.RawHeader());
    }
    // Taken after the change and before the start, from offset 0, so a single byte written by the
    // host anywhere in the view, header included, makes the comparison fail.
    const std::vector<uint8_t> before = ViewBytes(0);
    ASSERT_TRUE(channel.StartHost());
    // A refused channel ends with 0, unlike a command line without a name, which ends with -1.
    EXPECT_EQ(WaitHostExit(), 0);
    EXPECT_EQ(ViewBytes(0), before);
  }
  // Covers all the cases together: the host refuses before it calls InitQuery.
  EXPECT_EQ(script_->initCalls, 0u);
}

}  // namespace
}  // namespace Host
}  // namespace Testing
}  // namespace Vx
