// The soak: batch after batch through the whole chain (this program the controller, Corvane.exe the
// host, a copy of the real Tessark.dll the engine hub, beside it the stand-in Nubrel.dll or, with
// --cloud, the real Nubrel.dll talking to the reference cloud server on 127.0.0.1 port 80),
// checking every answer, with the host's handle count, thread count and private memory sampled
// from the end of the warm-up to the end of the run. None of them may keep growing.
//
//   channel_soak.exe [--cloud] [--batches=10000] [--batch-size=8] [--warmup=N] [--memory-slack-kib=64]
//
// The warm-up (default: 150 batches or a twentieth of the run, whichever is more) ends with the
// first sample; then the host is sampled after every batch (at most about 400 samples in all).
// Growth is judged over eight windows of samples, less the largest rise between two neighbouring
// windows (growth_judge.h): a one-time step, wherever it lands, does not count; growth that goes on
// does. Handles and threads may not grow beyond that step at all, private memory by the slack.
//
// With --cloud the caller holds the port-80 lock.
// Prints a line of figures every tenth of the run and a summary. Exit code 0 when every request got
// exactly its one right answer and nothing grew; 1 bad arguments; 2 the chain could not be set up;
// 3 a wrong, missing or extra answer; 4 growth; 5 the host did not end cleanly.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "testing/cloud_server/cloud_server_fixture.h"
#include "testing/stand_in_nubrel/stand_in_folder.h"
#include "testing/test_support/hex_text.h"
#include "testing/test_support/process_usage.h"
#include "testing/test_support/program_folder.h"
#include "tests/robustness_channel/growth_judge.h"

namespace {

using Vx::Controller::Digest;
using Vx::Controller::ScanResult;
using Vx::Testing::ProcessUsage;

bool Option(const wchar_t* arg, const wchar_t* name, uint32_t* value) {
  const size_t n = std::wcslen(name);
  if (std::wcsncmp(arg, name, n) != 0) return false;
  *value = static_cast<uint32_t>(std::wcstoul(arg + n, nullptr, 10));
  return true;
}

// Four digests the stand-in cloud knows, one for each verdict level; every other digest is unknown.
struct KnownDigest {
  Digest digest;
  unsigned verdictByte;
  uint32_t ndVerdict;
  std::wstring name;
};

std::vector<KnownDigest> KnownDigests() {
  std::vector<KnownDigest> known;
  const wchar_t* names[] = {L"Soak.Level.Three", L"Soak.Level.Four", L"Soak.Level.Five", L"Soak.Level.Six"};
  for (unsigned level = 0; level < 4; ++level) {
    Digest digest{};
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(0xA0 + level * 16 + i);
    known.push_back({digest, level + 1, 3 + level, names[level]});
  }
  return known;
}

std::string Hex(const Digest& digest) { return Vx::Testing::HexText(digest); }

// Digest j of batch b: never one of the known ones (those start at 0xA0 and are placed apart).
Digest UnknownDigest(uint32_t batch, uint32_t j) {
  Digest digest{};
  const uint32_t words[4] = {batch, j, batch ^ 0x5A5A5A5A, 0x0B0B0B0B};
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 4; ++b) digest[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
  }
  return digest;
}

struct Expected {
  uint32_t ndVerdict;
  std::wstring ndName;
};

// The host's figures after warm-up, one series per figure.
struct Series {
  std::vector<int64_t> handles, threads, privateKib;

  void Add(const ProcessUsage& sample) {
    handles.push_back(sample.handles);
    threads.push_back(sample.threads);
    privateKib.push_back(static_cast<int64_t>(sample.privateBytes / 1024));
  }
};

constexpr size_t kWindows = 8;

// Prints one figure's judgement and answers whether it grew beyond one step by more than the slack.
bool GrewBeyondOneStep(const char* what, const std::vector<int64_t>& samples, int64_t slack) {
  const Vx::Testing::Channel::GrowthJudgement judgement = Vx::Testing::Channel::JudgeGrowth(samples, kWindows);
  std::string medians;
  for (int64_t m : judgement.windowMedians) medians += " " + std::to_string(m);
  std::printf("%s: window medians%s; first to last %lld, largest rise %lld, beyond one step %lld (slack %lld)\n",
              what, medians.c_str(), static_cast<long long>(judgement.span),
              static_cast<long long>(judgement.largestRise), static_cast<long long>(judgement.beyondOneStep),
              static_cast<long long>(slack));
  return judgement.beyondOneStep > slack;
}

// Exit codes of the soak.
constexpr int kBadArguments = 1;
constexpr int kNoChain = 2;
constexpr int kWrongAnswer = 3;
constexpr int kGrew = 4;
constexpr int kUncleanEnd = 5;

struct SoakOptions {
  uint32_t batches = 10000;
  uint32_t batchSize = 8;
  uint32_t warmup = 0;
  uint32_t memorySlackKib = 64;
  bool cloud = false;
};

// False on an option it does not know or a zero count; the warm-up defaulted and bounded.
bool ParseOptions(int argc, wchar_t** argv, SoakOptions* o) {
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--cloud") == 0) {
      o->cloud = true;
      continue;
    }
    if (!Option(argv[i], L"--batches=", &o->batches) && !Option(argv[i], L"--batch-size=", &o->batchSize) &&
        !Option(argv[i], L"--warmup=", &o->warmup) && !Option(argv[i], L"--memory-slack-kib=", &o->memorySlackKib)) {
      std::fwprintf(stderr, L"usage: channel_soak [--cloud] [--batches=N] [--batch-size=N] [--warmup=N] [--memory-slack-kib=N]\n");
      return false;
    }
  }
  if (o->batches == 0 || o->batchSize == 0) return false;
  if (o->warmup == 0) o->warmup = std::max<uint32_t>(150, o->batches / 20);
  if (o->warmup >= o->batches) o->warmup = o->batches / 2;
  return true;
}

// Makes the known digests answerable: with the real cloud client through the reference server
// (and Nubrel.dll placed beside the hub), else through the stand-in's script.
bool TeachKnownDigests(bool cloud, const std::vector<KnownDigest>& known, Vx::Testing::VxCloudServerProcess& server,
                       Vx::Testing::Nd::Folder& folder) {
  if (cloud) {
    // The server's levels "0" to "3" are the hub's verdicts 3 to 6.
    std::string add = R"({"op":"verdicts","add":[)";
    for (const KnownDigest& k : known) {
      add += std::string(k.verdictByte > 1 ? "," : "") + "[\"" + Hex(k.digest) + "\",\"" +
             std::to_string(k.verdictByte - 1) + "\",\"" + std::string(k.name.begin(), k.name.end()) + "\"]";
    }
    add += "]}";
    if (!server.Start() || !server.Control(add)["ok"].asBool() ||
        !::CopyFileW((Vx::Testing::ProgramFolder() + L"Nubrel.dll").c_str(), (folder.Directory() + L"Nubrel.dll").c_str(),
                     FALSE)) {
      std::fprintf(stderr, "cannot start the reference cloud server or place Nubrel.dll\n");
      return false;
    }
    return true;
  }
  std::string script;
  for (const KnownDigest& k : known) {
    script += "answer " + Hex(k.digest) + " " + std::to_string(k.verdictByte) + " ";
    script.append(k.name.begin(), k.name.end());
    script += "\n";
  }
  if (!folder.WriteScript(script)) {
    std::fprintf(stderr, "cannot script the stand-in cloud client\n");
    return false;
  }
  return true;
}

struct AnswerCounts {
  uint64_t wrong = 0, missing = 0, extra = 0;
};

// Batch `b`: one known digest first, unknown ones after it; every answer checked against what its
// digest must get. False once any answer was wrong, missing or extra (said on standard error).
bool RunBatch(Vx::Controller::ChannelController& channel, uint32_t b, uint32_t batchSize,
              const std::vector<KnownDigest>& known, AnswerCounts* counts) {
  std::vector<Digest> digests;
  std::vector<Expected> expected;
  for (uint32_t j = 0; j < batchSize; ++j) {
    if (j == 0) {
      const KnownDigest& k = known[b % known.size()];
      digests.push_back(k.digest);
      expected.push_back({k.ndVerdict, k.name});
    } else {
      digests.push_back(UnknownDigest(b, j));
      expected.push_back({Vx::kVerdictNone, L""});
    }
  }
  std::vector<uint32_t> tags;
  if (!channel.SubmitDigests(digests, &tags)) {
    std::fwprintf(stderr, L"batch %u: %ls\n", b, channel.LastErrorText().c_str());
    return false;
  }
  std::vector<ScanResult> results;
  if (!channel.ReceiveAll(&results, 60000)) {
    std::fwprintf(stderr, L"batch %u: %ls\n", b, channel.LastErrorText().c_str());
    ++counts->missing;
  }
  std::map<uint32_t, size_t> indexOfTag;
  for (size_t i = 0; i < tags.size(); ++i) indexOfTag[tags[i]] = i;
  for (const ScanResult& r : results) {
    auto it = indexOfTag.find(r.userData0);
    if (it == indexOfTag.end()) {
      ++counts->extra;
      continue;
    }
    const Expected& e = expected[it->second];
    if (r.ndVerdict != e.ndVerdict || r.ndThreatName != e.ndName || r.qmVerdict != Vx::kVerdictNone ||
        r.qhVerdict != Vx::kVerdictNone || !r.qmThreatName.empty() || !r.qhThreatName.empty()) {
      ++counts->wrong;
    }
    indexOfTag.erase(it);
  }
  counts->missing += indexOfTag.size();
  if (counts->missing || counts->wrong || counts->extra) {
    std::fprintf(stderr, "batch %u: %llu missing, %llu wrong, %llu extra answers so far\n", b,
                 static_cast<unsigned long long>(counts->missing), static_cast<unsigned long long>(counts->wrong),
                 static_cast<unsigned long long>(counts->extra));
    return false;
  }
  return true;
}

// What the batches showed of the host: its first figures after warm-up, the series judged, and
// when the warm-up ended.
struct SoakRecord {
  ProcessUsage start;
  Series series;
  uint32_t sampleEvery = 1;
  ULONGLONG warmAt = 0;
};

// Every batch through the channel, the host sampled from the end of the warm-up on; 0 or the
// exit code that ends the soak.
int RunBatches(Vx::Controller::ChannelController& channel, const SoakOptions& o, const std::vector<KnownDigest>& known,
               DWORD hostId, SoakRecord* record) {
  // Enough samples for eight windows of several each, few enough to cost the run nothing.
  record->sampleEvery = std::max<uint32_t>(1, (o.batches - o.warmup) / 400);
  record->warmAt = ::GetTickCount64();
  ProcessUsage now;
  AnswerCounts counts;
  for (uint32_t b = 0; b < o.batches; ++b) {
    if (b == o.warmup) {
      if (!ProcessUsage::SampleOf(hostId, &record->start)) {
        std::fprintf(stderr, "the host's process figures cannot be read\n");
        return kNoChain;
      }
      record->warmAt = ::GetTickCount64();
      record->series.Add(record->start);
      std::printf("warm after %u batches: %s\n", b, record->start.Describe().c_str());
    }
    if (!RunBatch(channel, b, o.batchSize, known, &counts)) return kWrongAnswer;
    const bool report = (b + 1) % std::max<uint32_t>(1, o.batches / 10) == 0;
    const bool measure = b >= o.warmup && ((b + 1 - o.warmup) % record->sampleEvery == 0 || b + 1 == o.batches);
    if (report || measure) {
      if (!ProcessUsage::SampleOf(hostId, &now)) {
        std::fprintf(stderr, "the host's process figures cannot be read\n");
        return kNoChain;
      }
      if (measure) record->series.Add(now);
      if (report) {
        std::printf("after %u batches: %s\n", b + 1, now.Describe().c_str());
        std::fflush(stdout);
      }
    }
  }
  return 0;
}

// Prints the run's figures and judges every figure (each printed, whichever grew); true when any
// grew beyond its one step.
bool ReportAndJudge(const SoakOptions& o, const SoakRecord& record, ULONGLONG ended, const ProcessUsage& end) {
  const double seconds = (ended - record.warmAt) / 1000.0;
  const uint32_t measured = o.batches - o.warmup;
  std::printf("soak (%s): %u batches of %u (%u after warm-up) in %.1f s, %.0f batches/s\n",
              o.cloud ? "real Nubrel.dll, reference cloud server" : "stand-in Nubrel.dll", o.batches, o.batchSize,
              measured, seconds, seconds > 0 ? measured / seconds : 0.0);
  std::printf("start: %s\nend:   %s\n", record.start.Describe().c_str(), end.Describe().c_str());
  std::printf("samples after warm-up: %zu, one every %u batches\n", record.series.privateKib.size(),
              record.sampleEvery);
  const bool handlesGrew = GrewBeyondOneStep("handles", record.series.handles, 0);
  const bool threadsGrew = GrewBeyondOneStep("threads", record.series.threads, 0);
  const bool memoryGrew = GrewBeyondOneStep("private KiB", record.series.privateKib, o.memorySlackKib);
  return handlesGrew || threadsGrew || memoryGrew;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SoakOptions o;
  if (!ParseOptions(argc, argv, &o)) return kBadArguments;

  const std::vector<KnownDigest> known = KnownDigests();
  Vx::Testing::VxCloudServerProcess server;
  Vx::Testing::Nd::Folder folder(o.cloud ? Vx::Testing::Nd::Folder::kNoNubrel : Vx::Testing::Nd::Folder::kWithDestroyObject);
  if (!folder.IsReady()) {
    std::fprintf(stderr, "cannot prepare the hub folder\n");
    return kNoChain;
  }
  if (!TeachKnownDigests(o.cloud, known, server, folder)) return kNoChain;

  Vx::Controller::ChannelOptions options;
  options.enginePath = folder.TessarkPath();
  options.engineFlags = Vx::ENGINE_ND;
  options.requestCapacity = o.batchSize;
  options.resultCapacity = o.batchSize;
  Vx::Controller::ChannelController channel(options);
  if (!channel.Create() || !channel.StartHost() || !channel.WaitReady(30000)) {
    std::fwprintf(stderr, L"%ls\n", channel.LastErrorText().c_str());
    return kNoChain;
  }
  const DWORD hostId = channel.Host().ProcessId();

  SoakRecord record;
  const int failed = RunBatches(channel, o, known, hostId, &record);
  if (failed) return failed;
  const ULONGLONG ended = ::GetTickCount64();
  ProcessUsage end;
  if (!ProcessUsage::SampleOf(hostId, &end)) return kNoChain;
  const bool grew = ReportAndJudge(o, record, ended, end);

  DWORD exitCode = 1;
  if (!channel.Stop(20000, &exitCode) || exitCode != 0) {
    std::fprintf(stderr, "the host did not end cleanly (exit code %lu)\n", exitCode);
    return kUncleanEnd;
  }
  if (grew) {
    std::fprintf(stderr, "the host grew during the soak\n");
    return kGrew;
  }
  std::printf("every request answered exactly once and rightly; nothing grew\n");
  return 0;
}
