// Digests per second end to end: the controller's batch through Corvane.exe, the real Tessark.dll
// and the real Nubrel.dll to the reference cloud server on 127.0.0.1 port 80 and back, for batches
// of 1, 100 and 1 000 digests. Beside each figure, two baselines of the same run: the reference
// server's own time per lookup (from its exchange log) and the same batch looked up by Nubrel.dll
// alone in this process (client and server, no host, no hub). The ratios hold on a noisy machine
// where the absolute figures do not.
//
//   end_to_end_bench.exe [--seconds=N]    (default 3 seconds per batch size; holds port 80)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "testing/test_support/clock.h"
#include "cloud/nd_cloud_contract.h"
#include "testing/cloud_server/cloud_server_fixture.h"
#include "controller/channel_controller.h"
#include "foundation/get_function.h"
#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/hex_text.h"
#include "testing/test_support/program_folder.h"

namespace {

using Vx::Controller::ChannelController;
using Vx::Controller::Digest;
using Vx::Controller::ScanResult;

double Now() { return Vx::Testing::NowSeconds(); }

Digest MakeDigest(uint32_t i) {
  Digest d{};
  for (int b = 0; b < 16; ++b) d[b] = static_cast<uint8_t>((i >> (8 * (b % 4))) * 7 + b * 29);
  return d;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nubrel.dll in this process, bound by its exports as the hub binds it.
class DirectClient {
 public:
  DirectClient() {
    module_.Reset(::LoadLibraryW((Vx::Testing::ProgramFolder() + L"Nubrel.dll").c_str()));
    if (!module_.IsValid()) return;
    create_ = Vx::VxGetFunction<Vx::NdCreateObjectFn>(module_.Get(), "CreateObject");
    destroy_ = Vx::VxGetFunction<Vx::NdDestroyObjectFn>(module_.Get(), "DestroyObject");
    if (create_ && destroy_ && create_(&client_) && client_) client_->Initialize();
  }
  ~DirectClient() {
    if (client_) {
      client_->Uninitialize();
      destroy_(client_);
    }
  }
  bool Ready() const { return client_ != nullptr; }
  bool Query(const std::vector<Digest>& digests) {
    std::vector<Vx::NdCloudQueryItem> items(digests.size());
    for (size_t i = 0; i < digests.size(); ++i) {
      std::memset(&items[i], 0, sizeof(items[i]));
      items[i].size = sizeof(Vx::NdCloudQueryItem);
      std::copy(digests[i].begin(), digests[i].end(), items[i].digest);
    }
    return client_->Query(items.data(), static_cast<uint32_t>(items.size()));
  }

 private:
  Vx::VxUniqueModule module_;
  Vx::NdCreateObjectFn create_ = nullptr;
  Vx::NdDestroyObjectFn destroy_ = nullptr;
  Vx::INdCloudQuery* client_ = nullptr;
};

// The server's own milliseconds for the lookups of `batch` digests logged from entry `from` on.
std::vector<double> ServerLookupMs(Vx::Testing::VxCloudServerProcess& server, size_t from, int batch) {
  std::vector<double> ms;
  const Json::Value log = server.Log();
  for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(from); i < log.size(); ++i) {
    const Json::Value& e = log[i];
    if (e["type"].asString() == "query" && e["batch"].isInt() && e["batch"].asInt() == batch && e["server_ms"].isNumeric()) {
      ms.push_back(e["server_ms"].asDouble());
    }
  }
  return ms;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  double seconds = 3.0;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"--seconds=", 10) == 0) seconds = std::wcstod(argv[i] + 10, nullptr);
  }
  Vx::Testing::VxCloudServerProcess server;
  if (!server.Start()) {
    std::fprintf(stderr, "the reference cloud server did not start\n");
    return 2;
  }
  const uint32_t kLargest = 1000;
  // Every third digest is known to the server, so answers carry records as well as misses.
  std::string add = R"({"op":"verdicts","add":[)";
  for (uint32_t i = 0; i < kLargest; i += 3) {
    add += std::string(i ? "," : "") + "[\"" + Vx::Testing::HexText(MakeDigest(i)) + "\",\"2\",\"Trojan.Bench." + std::to_string(i) + "\"]";
  }
  add += "]}";
  if (!server.Control(add)["ok"].asBool()) {
    std::fprintf(stderr, "the verdicts were not taken\n");
    return 2;
  }

  Vx::Testing::Nd::Folder folder(Vx::Testing::Nd::Folder::kNoNubrel);
  if (!folder.IsReady() || !::CopyFileW((Vx::Testing::ProgramFolder() + L"Nubrel.dll").c_str(),
                                        (folder.Directory() + L"Nubrel.dll").c_str(), FALSE)) {
    std::fprintf(stderr, "the hub folder could not be made\n");
    return 2;
  }
  Vx::Controller::ChannelOptions options;
  options.enginePath = folder.TessarkPath();
  options.engineFlags = Vx::ENGINE_ND;
  options.requestCapacity = kLargest;
  options.resultCapacity = kLargest;
  ChannelController channel(options);
  if (!channel.Create() || !channel.StartHost() || !channel.WaitReady(30000)) {
    std::fprintf(stderr, "%ls\n", channel.LastErrorText().c_str());
    return 3;
  }
  DirectClient direct;
  if (!direct.Ready()) {
    std::fprintf(stderr, "Nubrel.dll could not be bound\n");
    return 3;
  }

  std::printf("%7s %12s %11s %11s %11s %10s %10s\n", "digests", "digests/s", "e2e ms", "client ms", "server ms",
              "e2e/server", "e2e/client");
  for (const uint32_t batch : {1u, 100u, kLargest}) {
    std::vector<Digest> digests;
    for (uint32_t i = 0; i < batch; ++i) digests.push_back(MakeDigest(i));
    // Warm: the first batch logs in; from then on each batch is one lookup.
    std::vector<uint32_t> tags;
    std::vector<ScanResult> results;
    if (!channel.SubmitDigests(digests, &tags) || !channel.ReceiveAll(&results, 60000) || !direct.Query(digests)) {
      std::fprintf(stderr, "warm-up failed: %ls\n", channel.DescribeStatus().c_str());
      return 4;
    }
    size_t logFrom = server.Log().size();
    int rounds = 0;
    const double start = Now();
    double elapsed = 0;
    do {
      results.clear();
      if (!channel.SubmitDigests(digests, &tags) || !channel.ReceiveAll(&results, 60000) || results.size() != batch) {
        std::fprintf(stderr, "batch failed: %ls\n", channel.DescribeStatus().c_str());
        return 5;
      }
      ++rounds;
      elapsed = Now() - start;
    } while (elapsed < seconds);
    // An answered digest proves the figures are of real lookups.
    if (results.empty() || (batch > 0 && std::none_of(results.begin(), results.end(),
                                                      [](const ScanResult& r) { return r.ndVerdict == 5; }))) {
      std::fprintf(stderr, "no verdict came back\n");
      return 6;
    }
    const double e2eMs = elapsed / rounds * 1e3;
    const double serverMs = Median(ServerLookupMs(server, logFrom, static_cast<int>(batch)));

    int directRounds = 0;
    const double directStart = Now();
    double directElapsed = 0;
    do {
      if (!direct.Query(digests)) {
        std::fprintf(stderr, "direct lookup failed\n");
        return 7;
      }
      ++directRounds;
      directElapsed = Now() - directStart;
    } while (directElapsed < seconds / 2);
    const double clientMs = directElapsed / directRounds * 1e3;
    std::printf("%7u %12.0f %11.2f %11.2f %11.2f %10.1f %10.2f   (%d batches)\n", batch, batch * rounds / elapsed, e2eMs,
                clientMs, serverMs, serverMs > 0 ? e2eMs / serverMs : 0.0, e2eMs / clientMs, rounds);
  }
  DWORD exitCode = 0;
  channel.Stop(20000, &exitCode);
  return 0;
}
