// Throughput and latency of the scan host's channel, measured from the controller's side with the
// scripted stand-in engine answering at once, beside baselines of the same run: a named-mutex take
// and release, an event round trip between two threads of this process, and for every batch size a
// plain copy of the same records through the same mapping under the same mutex.
//
//   channel_bench.exe [--seconds=N]    (default 2 seconds per batch size)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "controller/channel_controller.h"
#include "foundation/mutex.h"
#include "foundation/scoped_handle.h"

namespace {

double Now() { return VxBench::NowSeconds(); }

std::wstring BinDirectory() {
  wchar_t path[1024];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, 1024);
  std::wstring own(path, n);
  return own.substr(0, own.find_last_of(L"\\/") + 1);
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

double MutexPairSeconds() {
  Vx::VxMutex mutex;
  const std::wstring name = L"VxBenchMutex-" + std::to_wstring(::GetCurrentProcessId());
  mutex.Create(name.c_str());
  const int rounds = 2000;
  const double start = Now();
  for (int i = 0; i < rounds; ++i) {
    mutex.Lock(INFINITE);
    mutex.Unlock();
  }
  return (Now() - start) / rounds;
}

struct PingPong {
  Vx::VxUniqueHandle ping{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Vx::VxUniqueHandle pong{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  int rounds = 2000;
};

DWORD WINAPI Ponger(void* argument) {
  PingPong* p = static_cast<PingPong*>(argument);
  for (int i = 0; i < p->rounds; ++i) {
    ::WaitForSingleObject(p->ping.Get(), INFINITE);
    ::SetEvent(p->pong.Get());
  }
  return 0;
}

double EventRoundTripSeconds() {
  PingPong p;
  Vx::VxUniqueHandle thread(::CreateThread(nullptr, 0, &Ponger, &p, 0, nullptr));
  const double start = Now();
  for (int i = 0; i < p.rounds; ++i) {
    ::SetEvent(p.ping.Get());
    ::WaitForSingleObject(p.pong.Get(), INFINITE);
  }
  const double each = (Now() - start) / p.rounds;
  ::WaitForSingleObject(thread.Get(), INFINITE);
  return each;
}

// The least any channel can cost: the batch's request records copied into the mapping under the
// mutex, and as many result records copied out under it again. No host is involved: the request
// count stays 0, so the host never sees these bytes.
double PlainCopySeconds(Vx::Controller::ChannelController& channel, const std::vector<Vx::ChannelRequest>& requests) {
  std::vector<Vx::ChannelResult> results(requests.size());
  const int rounds = requests.size() >= 1000 ? 50 : 500;
  const double start = Now();
  for (int r = 0; r < rounds; ++r) {
    {
      Vx::Controller::ChannelController::HeaderLock lock(channel.Mutex());
      std::memcpy(channel.RawView() + channel.RawHeader()->requestOffset, requests.data(),
                  requests.size() * sizeof(Vx::ChannelRequest));
    }
    {
      Vx::Controller::ChannelController::HeaderLock lock(channel.Mutex());
      std::memcpy(results.data(), channel.RawView() + channel.RawHeader()->resultOffset,
                  results.size() * sizeof(Vx::ChannelResult));
    }
  }
  return (Now() - start) / rounds;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  double seconds = 2.0;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"--seconds=", 10) == 0) seconds = std::wcstod(argv[i] + 10, nullptr);
  }
  // The stand-in answers at once only without a script block.
  ::SetEnvironmentVariableW(L"VX_ENGINE_SCRIPT", nullptr);

  const double mutexPair = MutexPairSeconds();
  const double eventRoundTrip = EventRoundTripSeconds();
  std::printf("baseline: named mutex take+release %.1f us; event round trip between threads %.1f us\n",
              mutexPair * 1e6, eventRoundTrip * 1e6);

  const uint32_t kLargest = 10000;
  Vx::Controller::ChannelOptions options;
  options.enginePath = BinDirectory() + L"ScriptedEngine.dll";
  options.requestCapacity = kLargest;
  options.resultCapacity = kLargest;
  Vx::Controller::ChannelController channel(options);
  if (!channel.Create() || !channel.StartHost() || !channel.WaitReady(30000)) {
    std::fprintf(stderr, "%ls\n", channel.LastErrorText().c_str());
    return 2;
  }

  std::vector<Vx::Controller::ScanResult> results;
  for (uint32_t batch : {1u, 100u, kLargest}) {
    std::vector<Vx::ChannelRequest> requests(batch);
    for (uint32_t i = 0; i < batch; ++i) requests[i] = Vx::Controller::MakeRequest(i, Vx::Controller::Digest(16, 7));
    uint64_t answered = 0;
    int rounds = 0;
    const double start = Now();
    double elapsed = 0;
    do {
      results.clear();
      if (!channel.Submit(requests) || !channel.ReceiveAll(&results, 60000)) {
        std::fprintf(stderr, "%ls\n", channel.LastErrorText().c_str());
        return 3;
      }
      answered += results.size();
      ++rounds;
      elapsed = Now() - start;
    } while (elapsed < seconds);
    const double plainCopy = PlainCopySeconds(channel, requests);
    std::printf("batch %5u: %8.0f requests/s (%d batches, %.2f ms per batch, %.1f event round trips); "
                "plain copy under the mutex %.3f ms, channel/copy %.1f\n",
                batch, answered / elapsed, rounds, elapsed / rounds * 1e3,
                elapsed / rounds / eventRoundTrip, plainCopy * 1e3, elapsed / rounds / plainCopy);
  }

  // Latency: from the controller's signal to the result event, one request at a time.
  std::vector<double> latencies;
  const Vx::ChannelRequest one = Vx::Controller::MakeRequest(1, Vx::Controller::Digest(16, 9));
  const double latencyStart = Now();
  while (Now() - latencyStart < seconds) {
    {
      Vx::Controller::ChannelController::HeaderLock lock(channel.Mutex());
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
  const double median = Percentile(latencies, 0.5);
  std::printf("batch of one, signal to result event: median %.0f us, p90 %.0f us over %zu batches "
              "(%.1f event round trips, %.1f mutex pairs)\n",
              median * 1e6, Percentile(latencies, 0.9) * 1e6, latencies.size(), median / eventRoundTrip,
              median / mutexPair);
  DWORD exitCode = 0;
  channel.Stop(10000, &exitCode);
  return 0;
}
