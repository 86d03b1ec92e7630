// The smallest controller program: the controller library's example, built outside the tree with
// the command line its README gives. Run as
//   minimal_controller.exe FOLDER        (FOLDER holds Corvane.exe and the engine hub; a Windows path)
// It prints one line per result and ends with 0 when every digest was answered and the host ended.
#include <cstdio>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: minimal_controller FOLDER ENGINE-FILE\n");
    return 1;
  }
  const std::wstring folder = std::wstring(argv[1]) + L"\\";
  Vx::Controller::ChannelOptions options;
  options.hostPath = folder + L"Corvane.exe";
  options.enginePath = folder + argv[2];
  options.engineFlags = Vx::ENGINE_ND;
  Vx::Controller::ChannelController channel(options);
  if (!channel.Create() || !channel.StartHost() || !channel.WaitReady(30000)) {
    std::fprintf(stderr, "%ls\n", channel.LastErrorText().c_str());
    return 2;
  }
  std::vector<Vx::Controller::Digest> digests = {Vx::Controller::FilledDigest(0xAB), Vx::Controller::FilledDigest(0xCD)};
  std::vector<uint32_t> tags;
  channel.SubmitDigests(digests, &tags);
  std::vector<Vx::Controller::ScanResult> results;
  if (!channel.ReceiveAll(&results, 60000)) {
    std::fprintf(stderr, "%ls\n", channel.LastErrorText().c_str());
    return 3;
  }
  for (const Vx::Controller::ScanResult& r : results) {
    std::printf("tag %u: nd %ls, qm %ls, qh %ls\n", r.userData0,
                Vx::Controller::VerdictText(r.ndSelected, r.ndVerdict).c_str(),
                Vx::Controller::VerdictText(r.qmSelected, r.qmVerdict).c_str(),
                Vx::Controller::VerdictText(r.qhSelected, r.qhVerdict).c_str());
  }
  DWORD exitCode = 1;
  return channel.Stop(10000, &exitCode) && exitCode == 0 ? 0 : 4;
}
