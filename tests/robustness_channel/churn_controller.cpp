// A controller of its own process that keeps the scan host busy until it is killed, keeping its
// account in the test's ledger (churn_ledger.h).
//
//   churn_controller.exe --ledger=NAME --engine=PATH --channel=NAME [--flags=N] [--seed=N]
//                        [--die-holding-mutex=BATCHES[,busy]]
//
// Without --die-holding-mutex it submits batches of 1 to 24 digests (sizes drawn from the seed) and
// collects each one before the next, for ever. With it, after that many answered batches it takes the
// channel's mutex (first submitting one more batch when ",busy" is given, so the host has work that
// needs the mutex) and ends its process while holding it.
// Exit code: 1 bad arguments, 2 the channel or the host could not be set up, 3 a batch went
// unanswered while the host ran, 0 when it ended holding the mutex as asked.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "tests/robustness_channel/churn_ledger.h"

namespace {

bool Option(const wchar_t* arg, const wchar_t* name, std::wstring* value) {
  const size_t n = std::wcslen(name);
  if (std::wcsncmp(arg, name, n) != 0) return false;
  *value = arg + n;
  return true;
}

constexpr uint32_t kLargestBatch = 24;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Vx::Controller::ChannelOptions options;
  options.engineFlags = Vx::ENGINE_ND;
  options.requestCapacity = kLargestBatch * 2;
  options.resultCapacity = kLargestBatch;
  std::wstring ledgerName;
  uint32_t seed = 1;
  long dieAfter = -1;
  bool dieBusy = false;
  for (int i = 1; i < argc; ++i) {
    std::wstring value;
    if (Option(argv[i], L"--ledger=", &value)) {
      ledgerName = value;
    } else if (Option(argv[i], L"--engine=", &value)) {
      options.enginePath = value;
    } else if (Option(argv[i], L"--channel=", &value)) {
      options.channelName = value;
    } else if (Option(argv[i], L"--flags=", &value)) {
      options.engineFlags = static_cast<uint32_t>(std::wcstoul(value.c_str(), nullptr, 0));
    } else if (Option(argv[i], L"--seed=", &value)) {
      seed = static_cast<uint32_t>(std::wcstoul(value.c_str(), nullptr, 0));
    } else if (Option(argv[i], L"--die-holding-mutex=", &value)) {
      dieAfter = std::wcstol(value.c_str(), nullptr, 10);
      dieBusy = value.find(L",busy") != std::wstring::npos;
    } else {
      std::fwprintf(stderr, L"unknown argument %ls\n", argv[i]);
      return 1;
    }
  }
  Vx::Testing::Channel::ChurnLedgerMapping ledger;
  if (ledgerName.empty() || options.enginePath.empty() || !ledger.Open(ledgerName)) return 1;

  Vx::Controller::ChannelController channel(options);
  if (!channel.Create() || !channel.StartHost() || !channel.WaitReady(30000)) {
    std::fwprintf(stderr, L"%ls\n", channel.LastErrorText().c_str());
    return 2;
  }
  ledger.Store(&Vx::Testing::Channel::ChurnLedger::hostProcessId, channel.Host().ProcessId());

  std::mt19937 random(seed);
  std::set<uint32_t> answered;  // every tag ever answered, to tell a duplicate from a stranger
  std::set<uint32_t> submitted;
  for (long batch = 0;; ++batch) {
    const uint32_t size = 1 + random() % kLargestBatch;
    std::vector<Vx::Controller::Digest> digests;
    for (uint32_t i = 0; i < size; ++i) digests.push_back(Vx::Controller::FilledDigest(static_cast<uint8_t>(random())));
    if (batch == dieAfter && !dieBusy) {
      Vx::Controller::ChannelController::HeaderLock lock(channel.Mutex());
      ledger.Store(&Vx::Testing::Channel::ChurnLedger::holdingMutex, 1);
      ::ExitProcess(0);  // the mutex is abandoned with the process
    }
    std::vector<uint32_t> tags;
    if (!channel.SubmitDigests(digests, &tags)) return 2;
    submitted.insert(tags.begin(), tags.end());
    ledger.Add(&Vx::Testing::Channel::ChurnLedger::requestsSubmitted, size);
    if (batch == dieAfter) {
      Vx::Controller::ChannelController::HeaderLock lock(channel.Mutex());
      ledger.Store(&Vx::Testing::Channel::ChurnLedger::holdingMutex, 1);
      ::ExitProcess(0);
    }
    std::vector<Vx::Controller::ScanResult> results;
    const bool all = channel.ReceiveAll(&results, 30000);
    for (const Vx::Controller::ScanResult& result : results) {
      ledger.Add(&Vx::Testing::Channel::ChurnLedger::resultsReceived, 1);
      if (!submitted.count(result.userData0)) {
        ledger.Add(&Vx::Testing::Channel::ChurnLedger::strangerResults, 1);
      } else if (!answered.insert(result.userData0).second) {
        ledger.Add(&Vx::Testing::Channel::ChurnLedger::duplicateResults, 1);
      }
    }
    if (!all) {
      ledger.Add(&Vx::Testing::Channel::ChurnLedger::batchesUnanswered, 1);
      return 3;
    }
    ledger.Add(&Vx::Testing::Channel::ChurnLedger::batchesAnswered, 1);
  }
}
