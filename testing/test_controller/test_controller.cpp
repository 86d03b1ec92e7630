// A small controller over the controller library, for people and for tests that need the controller
// to be a process of its own (for instance to kill it while a batch is inside the engine).
//
//   test_controller.exe --engine=PATH [--flags=N] [--count=N] [--channel=NAME] [--host=PATH]
//                       [--mode=stop|exit|hang]
//
// Creates the channel, starts the host, waits for readiness, submits N digests (digest i is sixteen
// bytes of value i), prints one line per result ("userData0 nd qm qh ndName|qmName|qhName"), then
//   stop  sets stopFlag and waits for the host to end (the default),
//   exit  ends without stopping the host (the host sees its controller go),
//   hang  does not collect results: submits, prints "submitted", and waits to be killed.
// Exit code: 0 when every request was answered and the host ended, 1 on bad arguments, 2 when the
// channel or the host could not be set up, 3 when results were missing, 4 when the host did not end.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "controller/channel_controller.h"

namespace {

bool Option(const wchar_t* arg, const wchar_t* name, std::wstring* value) {
  const size_t n = std::wcslen(name);
  if (std::wcsncmp(arg, name, n) != 0) return false;
  *value = arg + n;
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Vx::Controller::ChannelOptions options;
  uint32_t count = 1;
  std::wstring mode = L"stop";
  for (int i = 1; i < argc; ++i) {
    std::wstring value;
    if (Option(argv[i], L"--engine=", &value)) {
      options.enginePath = value;
    } else if (Option(argv[i], L"--flags=", &value)) {
      options.engineFlags = static_cast<uint32_t>(std::wcstoul(value.c_str(), nullptr, 0));
    } else if (Option(argv[i], L"--count=", &value)) {
      count = static_cast<uint32_t>(std::wcstoul(value.c_str(), nullptr, 0));
    } else if (Option(argv[i], L"--channel=", &value)) {
      options.channelName = value;
    } else if (Option(argv[i], L"--host=", &value)) {
      options.hostPath = value;
    } else if (Option(argv[i], L"--mode=", &value)) {
      mode = value;
    } else {
      std::fwprintf(stderr, L"unknown argument %ls\n", argv[i]);
      return 1;
    }
  }
  if (options.enginePath.empty() || (mode != L"stop" && mode != L"exit" && mode != L"hang")) {
    std::fwprintf(stderr, L"usage: test_controller --engine=PATH [--flags=N] [--count=N] "
                          L"[--channel=NAME] [--host=PATH] [--mode=stop|exit|hang]\n");
    return 1;
  }
  if (options.requestCapacity < count) options.requestCapacity = count;
  if (options.resultCapacity < count) options.resultCapacity = count;

  Vx::Controller::ChannelController channel(options);
  if (!channel.Create() || !channel.StartHost() || !channel.WaitReady(30000)) {
    std::fwprintf(stderr, L"%ls\n", channel.LastErrorText().c_str());
    return 2;
  }
  std::vector<Vx::Controller::Digest> digests;
  for (uint32_t i = 0; i < count; ++i) digests.push_back(Vx::Controller::FilledDigest(static_cast<uint8_t>(i)));
  std::vector<uint32_t> tags;
  if (!channel.SubmitDigests(digests, &tags)) {
    std::fwprintf(stderr, L"%ls\n", channel.LastErrorText().c_str());
    return 2;
  }
  if (mode == L"hang") {
    std::wprintf(L"submitted\n");
    std::fflush(stdout);
    ::Sleep(INFINITE);
  }
  std::vector<Vx::Controller::ScanResult> results;
  const bool all = channel.ReceiveAll(&results, 60000);
  for (const Vx::Controller::ScanResult& r : results) {
    std::wprintf(L"%u %u %u %u %ls|%ls|%ls\n", r.userData0, r.ndVerdict, r.qmVerdict, r.qhVerdict,
                 r.ndThreatName.c_str(), r.qmThreatName.c_str(), r.qhThreatName.c_str());
  }
  std::wprintf(L"%ls\n", channel.DescribeStatus().c_str());
  if (mode == L"exit") {
    // Leaves the host running: it must notice its controller's end by itself.
    std::fflush(stdout);
    ::ExitProcess(all ? 0 : 3);
  }
  DWORD exitCode = 0;
  if (!channel.Stop(15000, &exitCode)) return 4;
  return all ? 0 : 3;
}
