// The channel's threads when an allocation inside them fails: the thread ends, but its epilogue
// still raises stopFlag, so the host ends cleanly instead of living on with requests unanswered.
//
// The channel runs in this process (this program is its controller too); a replacement of the
// global operator new fails one allocation of a chosen size, which picks the thread it hits.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "controller/channel_controller.h"
#include "foundation/ref_counted.h"
#include "foundation/thread.h"
#include "host/shm_channel.h"
#include "testing/test_support/program_folder.h"

namespace {

volatile LONG g_failNextAllocationOfSize = 0;

}  // namespace

void* operator new(std::size_t size) {
  const LONG armed = g_failNextAllocationOfSize;
  if (armed != 0 && size == static_cast<std::size_t>(armed) &&
      ::InterlockedCompareExchange(&g_failNextAllocationOfSize, 0, armed) == armed) {
    throw std::bad_alloc();
  }
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct ChannelRun {
  std::wstring name;
  Vx::VxShmChannel::RunOutcome outcome = Vx::VxShmChannel::RunOutcome::kFinished;
};

unsigned RunChannel(void* argument) {
  ChannelRun* run = static_cast<ChannelRun*>(argument);
  Vx::VxShmChannel channel;
  run->outcome = channel.Run(run->name.c_str());
  return 0;
}

constexpr uint32_t kBatch = 7;

struct AllocationCase {
  const wchar_t* label;
  std::size_t failingSize;
};

TEST(ChannelThreads, AllocationFailureStillRunsTheEpilogue) {
  const AllocationCase cases[] = {
      {L"reader copying the requests out", kBatch * sizeof(Vx::ChannelRequest)},
      {L"worker making the batch's results", kBatch * sizeof(Vx::ChannelResult)},
  };
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.label);
    Vx::Controller::ChannelOptions options;
    options.enginePath = Vx::Testing::ProgramFolder() + L"ScriptedEngine.dll";
    Vx::Controller::ChannelController controller(options);
    ASSERT_TRUE(controller.Create()) << controller.LastErrorText();

    ChannelRun run;
    run.name = controller.ChannelName();
    Vx::VxRefPtr<Vx::VxThread> host(new Vx::VxThread(&RunChannel, &run));
    ASSERT_TRUE(host->Start());
    // Readiness shows through the header; this process has no host process to watch.
    const ULONGLONG readyBy = ::GetTickCount64() + 20000;
    while (controller.Status().hostState != Vx::kHostStateReady && ::GetTickCount64() < readyBy) ::Sleep(5);
    ASSERT_EQ(controller.Status().hostState, Vx::kHostStateReady);

    {
      Vx::Controller::ChannelController::HeaderLock lock(controller.Mutex());
      Vx::ChannelHeader* header = controller.RawHeader();
      Vx::ChannelRequest requests[kBatch] = {};
      for (uint32_t i = 0; i < kBatch; ++i) requests[i].userData0 = i + 1;
      std::memcpy(controller.RawView() + header->requestOffset, requests, sizeof(requests));
      header->requestCount = kBatch;
    }
    g_failNextAllocationOfSize = static_cast<LONG>(c.failingSize);
    controller.SignalRequestEvent();

    const ULONGLONG stopBy = ::GetTickCount64() + 20000;
    while (controller.Status().stopFlag == 0 && ::GetTickCount64() < stopBy) ::Sleep(5);
    EXPECT_EQ(g_failNextAllocationOfSize, 0) << "the allocation was never made";
    EXPECT_EQ(controller.Status().stopFlag, 1);
    // A reader still running sees the stop on its next wake-up.
    controller.SignalRequestEvent();
    const bool ended = host->Wait(20000);
    ASSERT_TRUE(ended) << "the channel did not end";
    EXPECT_EQ(run.outcome, Vx::VxShmChannel::RunOutcome::kFinished);
    EXPECT_EQ(controller.Status().hostState, Vx::kHostStateClosing);
    EXPECT_EQ(controller.Status().resultCount, 0u);
    g_failNextAllocationOfSize = 0;
  }
}

}  // namespace
