// Cost of a batch through the scan host's channel, measured from the controller's side with the
// scripted stand-in engine answering at once, beside baselines taken in the same run and
// interleaved with it (a few channel batches, then a few baseline rounds, over and over), so that a
// machine whose load changes moves both alike:
//   - for every batch size, a plain copy of the same request and result records through the same
//     mapping under the same mutex (what moving the bytes costs at the least);
//   - for a batch of one, the least the channel's rules allow in kernel objects: three signals
//     handed from thread to thread (controller to reader, reader to worker, worker to controller)
//     and seven take-and-release pairs of a named mutex (one by the reader, six by the worker);
//     and the same with the controller's own two takes.
// Figures are medians per batch. Then the mutex takes and signals of a batch, counted: the host's
// by CorvaneCounting.exe (the host built with counters), the controller's by the controller itself.
//
//   channel_bench.exe [--seconds=N] [--host=PATH]    (default 2 seconds per batch size)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "testing/test_support/clock.h"
#include "controller/channel_controller.h"
#include "foundation/mutex.h"
#include "foundation/scoped_handle.h"
#include "host/channel_counters.h"
#include "testing/test_support/program_folder.h"

namespace {

using Vx::Controller::ChannelController;

double Now() { return Vx::Testing::NowSeconds(); }

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

// The floor of a batch of one: the channel's three signals and seven mutex takes, on three
// threads of this process, with nothing else around them.
class RuleFloor {
 public:
  static constexpr int kReaderTakes = 1;
  static constexpr int kWorkerTakes = 6;

  RuleFloor() {
    const std::wstring name = L"VxBenchFloor-" + std::to_wstring(::GetCurrentProcessId());
    mutex_.Create(name.c_str());
    reader_.Reset(::CreateThread(nullptr, 0, &RuleFloor::Reader, this, 0, nullptr));
    worker_.Reset(::CreateThread(nullptr, 0, &RuleFloor::Worker, this, 0, nullptr));
  }
  ~RuleFloor() {
    stop_ = true;
    ::SetEvent(toReader_.Get());
    ::SetEvent(toWorker_.Get());
    ::WaitForSingleObject(reader_.Get(), 10000);
    ::WaitForSingleObject(worker_.Get(), 10000);
  }
  // With `controllerTakes`, the controller's own two takes too (writing the request, taking the
  // result), which the rules demand of every controller as well.
  double RoundSeconds(bool controllerTakes) {
    const double start = Now();
    if (controllerTakes) Takes(1);
    ::SetEvent(toReader_.Get());
    ::WaitForSingleObject(toController_.Get(), INFINITE);
    if (controllerTakes) Takes(1);
    return Now() - start;
  }

 private:
  void Takes(int n) {
    for (int i = 0; i < n; ++i) {
      mutex_.Lock(INFINITE);
      mutex_.Unlock();
    }
  }
  static DWORD WINAPI Reader(void* self) {
    RuleFloor* f = static_cast<RuleFloor*>(self);
    for (;;) {
      ::WaitForSingleObject(f->toReader_.Get(), INFINITE);
      if (f->stop_) return 0;
      f->Takes(kReaderTakes);
      ::SetEvent(f->toWorker_.Get());
    }
  }
  static DWORD WINAPI Worker(void* self) {
    RuleFloor* f = static_cast<RuleFloor*>(self);
    for (;;) {
      ::WaitForSingleObject(f->toWorker_.Get(), INFINITE);
      if (f->stop_) return 0;
      f->Takes(kWorkerTakes);
      ::SetEvent(f->toController_.Get());
    }
  }

  Vx::VxMutex mutex_;
  Vx::VxUniqueHandle toReader_{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Vx::VxUniqueHandle toWorker_{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Vx::VxUniqueHandle toController_{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Vx::VxUniqueHandle reader_;
  Vx::VxUniqueHandle worker_;
  volatile bool stop_ = false;
};

// The least any channel can cost in bytes: the batch's request records copied into the mapping
// under the mutex, and as many result records copied out under it again. No host is involved: the
// request count stays 0, so the host never sees these bytes.
double PlainCopySeconds(ChannelController& channel, const std::vector<Vx::ChannelRequest>& requests,
                        std::vector<Vx::ChannelResult>* results) {
  const double start = Now();
  {
    ChannelController::HeaderLock lock(channel.Mutex());
    std::memcpy(channel.RawView() + channel.RawHeader()->requestOffset, requests.data(),
                requests.size() * sizeof(Vx::ChannelRequest));
  }
  {
    ChannelController::HeaderLock lock(channel.Mutex());
    std::memcpy(results->data(), channel.RawView() + channel.RawHeader()->resultOffset,
                results->size() * sizeof(Vx::ChannelResult));
  }
  return Now() - start;
}

bool ChannelBatch(ChannelController& channel, const std::vector<Vx::ChannelRequest>& requests,
                  std::vector<Vx::Controller::ScanResult>* results) {
  results->clear();
  if (channel.Submit(requests) && channel.ReceiveAll(results, 60000)) return true;
  std::fprintf(stderr, "%ls\n", channel.LastErrorText().c_str());
  return false;
}

std::vector<Vx::ChannelRequest> Requests(uint32_t batch) {
  std::vector<Vx::ChannelRequest> requests(batch);
  for (uint32_t i = 0; i < batch; ++i) requests[i] = Vx::Controller::MakeRequest(i, Vx::Controller::FilledDigest(7));
  return requests;
}

bool StartChannel(ChannelController& channel) {
  if (channel.Create() && channel.StartHost() && channel.WaitReady(30000)) return true;
  std::fprintf(stderr, "%ls\n", channel.LastErrorText().c_str());
  return false;
}

constexpr uint32_t kLargest = 10000;
constexpr uint32_t kBatchSizes[] = {1, 100, kLargest};

Vx::Controller::ChannelOptions BenchOptions(const std::wstring& hostPath) {
  Vx::Controller::ChannelOptions options;
  options.enginePath = Vx::Testing::ProgramFolder() + L"ScriptedEngine.dll";
  options.requestCapacity = kLargest;
  options.resultCapacity = kLargest;
  options.hostPath = hostPath;
  return options;
}

bool WaitWriteDone(ChannelController& channel) {
  for (int i = 0; i < 10000; ++i) {
    if (channel.Status().hostState == Vx::kHostStateWriteDone) return true;
    ::Sleep(1);
  }
  std::fprintf(stderr, "the host did not finish its write step: %ls\n", channel.DescribeStatus().c_str());
  return false;
}

// Mutex takes and signals of one batch, counted on both sides over `rounds` batches.
bool PrintCountedBatches() {
  const std::wstring countersName = L"VxBenchCounters-" + std::to_wstring(::GetCurrentProcessId());
  Vx::VxUniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  sizeof(Vx::ChannelCounts), countersName.c_str()));
  Vx::VxUniqueView view(::MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(Vx::ChannelCounts)));
  if (!view.IsValid()) return false;
  const Vx::ChannelCounts* hostCounts = static_cast<const Vx::ChannelCounts*>(view.Get());
  ::SetEnvironmentVariableW(Vx::kChannelCountersVariable, countersName.c_str());
  ChannelController channel(BenchOptions(Vx::Testing::ProgramFolder() + L"CorvaneCounting.exe"));
  const bool started = StartChannel(channel);
  ::SetEnvironmentVariableW(Vx::kChannelCountersVariable, nullptr);
  if (!started) return false;

  const int rounds = 100;
  std::vector<Vx::Controller::ScanResult> results;
  for (uint32_t batch : kBatchSizes) {
    const std::vector<Vx::ChannelRequest> requests = Requests(batch);
    if (!ChannelBatch(channel, requests, &results)) return false;  // warm, outside the count
    // A batch's write step ends after its results are signalled: each count starts and ends with
    // the host idle, its last batch done.
    if (!WaitWriteDone(channel)) return false;
    const LONG hostTakes = hostCounts->mutexTakes, hostSignals = hostCounts->signals;
    const ChannelController::KernelCounts before = channel.Counts();
    for (int r = 0; r < rounds; ++r) {
      if (!ChannelBatch(channel, requests, &results)) return false;
    }
    const ChannelController::KernelCounts after = channel.Counts();
    if (!WaitWriteDone(channel)) return false;
    std::printf("batch %5u counted over %d batches: host %.2f mutex takes, %.2f signals; controller %.2f "
                "mutex takes, %.2f signals\n",
                batch, rounds, double(hostCounts->mutexTakes - hostTakes) / rounds,
                double(hostCounts->signals - hostSignals) / rounds,
                double(after.mutexTakes - before.mutexTakes) / rounds, double(after.signals - before.signals) / rounds);
  }
  DWORD exitCode = 0;
  channel.Stop(10000, &exitCode);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  double seconds = 2.0;
  std::wstring hostPath;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"--seconds=", 10) == 0) seconds = std::wcstod(argv[i] + 10, nullptr);
    if (std::wcsncmp(argv[i], L"--host=", 7) == 0) hostPath = argv[i] + 7;
  }
  // The stand-in answers at once only without a script block.
  ::SetEnvironmentVariableW(L"VX_ENGINE_SCRIPT", nullptr);

  ChannelController channel(BenchOptions(hostPath));
  if (!StartChannel(channel)) return 2;
  RuleFloor floor;

  std::vector<Vx::Controller::ScanResult> results;
  std::vector<Vx::ChannelResult> copied(kLargest);
  for (uint32_t batch : kBatchSizes) {
    const std::vector<Vx::ChannelRequest> requests = Requests(batch);
    copied.resize(batch);
    if (!ChannelBatch(channel, requests, &results)) return 3;  // warm-up
    std::vector<double> channelTimes, copyTimes, floorTimes, roadFloorTimes;
    const int slice = batch >= kLargest ? 2 : 10;
    const double start = Now();
    while (Now() - start < seconds || channelTimes.size() < 5) {
      for (int i = 0; i < slice; ++i) {
        const double t = Now();
        if (!ChannelBatch(channel, requests, &results)) return 3;
        channelTimes.push_back(Now() - t);
      }
      for (int i = 0; i < slice; ++i) copyTimes.push_back(PlainCopySeconds(channel, requests, &copied));
      if (batch == 1) {
        for (int i = 0; i < slice; ++i) floorTimes.push_back(floor.RoundSeconds(false));
        for (int i = 0; i < slice; ++i) roadFloorTimes.push_back(floor.RoundSeconds(true));
      }
    }
    const double perBatch = Median(channelTimes), copy = Median(copyTimes);
    std::printf("batch %5u: %9.0f requests/s, %.3f ms per batch (median of %zu); plain copy under the "
                "mutex %.3f ms, channel/copy %.1f\n",
                batch, batch / perBatch, perBatch * 1e3, channelTimes.size(), copy * 1e3, perBatch / copy);
    if (batch == 1) {
      const double ruleFloor = Median(floorTimes), roadFloor = Median(roadFloorTimes);
      const int hostTakes = RuleFloor::kReaderTakes + RuleFloor::kWorkerTakes;
      std::printf("             rule floor (3 signals, %d mutex takes) %.3f ms, channel/floor %.2f; with the "
                  "controller's 2 takes (%d) %.3f ms, channel/floor %.2f\n",
                  hostTakes, ruleFloor * 1e3, perBatch / ruleFloor, hostTakes + 2, roadFloor * 1e3,
                  perBatch / roadFloor);
    }
  }

  // Latency: from the controller's signal to the result event, one request at a time.
  std::vector<double> latencies;
  const Vx::ChannelRequest one = Vx::Controller::MakeRequest(1, Vx::Controller::FilledDigest(9));
  const double latencyStart = Now();
  while (Now() - latencyStart < seconds || latencies.size() < 5) {
    {
      ChannelController::HeaderLock lock(channel.Mutex());
      Vx::ChannelHeader* header = channel.RawHeader();
      std::memcpy(channel.RawView() + header->requestOffset, &one, sizeof(one));
      header->requestCount = 1;
    }
    const double signalled = Now();
    channel.SignalRequestEvent();
    if (::WaitForSingleObject(channel.ResultEventHandle(), 10000) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "no result event: %ls\n", channel.DescribeStatus().c_str());
      return 4;
    }
    latencies.push_back(Now() - signalled);
    channel.TakeRawResults();
  }
  std::printf("batch of one, signal to result event: median %.0f us, p90 %.0f us over %zu batches\n",
              Median(latencies) * 1e6, Percentile(latencies, 0.9) * 1e6, latencies.size());
  DWORD exitCode = 0;
  channel.Stop(10000, &exitCode);

  if (!PrintCountedBatches()) return 5;
  return 0;
}
