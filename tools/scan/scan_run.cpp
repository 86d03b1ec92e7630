#include "tools/scan/scan_run.h"

#include <map>
#include <utility>

#include "controller/channel_controller.h"
#include "hub/scan_item.h"
#include "tools/scan/digest_producer.h"
#include "tools/scan/file_digest.h"
#include "tools/scan/file_walker.h"
#include "tools/scan/progress_bar.h"
#include "tools/scan/report_format.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

// Loading the engine hub and starting its engines (a local engine reads its data files) can take a
// while on a cold machine; a host that is not ready by then is reported as failed.
constexpr DWORD kReadyTimeoutMs = 60000;
constexpr DWORD kStopTimeoutMs = 10000;
constexpr DWORD kReceiveSliceMs = 200;
// Threads that read and hash files ahead of the batches.
constexpr unsigned kDigestReaders = 2;

std::wstring DirectoryOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace

std::wstring ProgramDirectory() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  return DirectoryOf(path);
}

ScanRun::ScanRun(const ScanOptions& options, ConsoleOutput* out, ConsoleOutput* err)
    : options_(options), out_(out), err_(err) {}

void ScanRun::Message(const std::string& text) {
  if (bar_) bar_->Finish();
  err_->Write("scan: " + text + "\n");
}

void ScanRun::UpdateProgress() {
  if (!bar_) return;
  Progress progress;
  progress.filesDone = filesDone_;
  progress.filesTotal = static_cast<uint32_t>(records_.size());
  progress.bytesDone = bytesDone_;
  progress.bytesTotal = bytesTotal_;
  bar_->Update(progress);
}

bool ScanRun::ChooseEngines(const std::wstring& engineDirectory) {
  for (int e = 0; e < kEngineCount; ++e) {
    EngineColumn& column = summary_.engines[e];
    if (!(options_.engineMask & Engine(e).bit)) {
      column.state = EngineState::kOff;
      continue;
    }
    column.missingFile = MissingEngineFile(engineDirectory, e);
    column.state = column.missingFile.empty() ? EngineState::kActive : EngineState::kAbsent;
    if (column.state == EngineState::kActive) activeMask_ |= Engine(e).bit;
  }
  return activeMask_ != 0;
}

void ScanRun::Emit(size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    CountRecord(records_[i], &summary_);
    if (options_.json) {
      if (bar_) bar_->Finish();
      out_->Write(FormatJsonLine(records_[i], summary_.engines));
    }
  }
  emitted_ = end;
}

void ScanRun::MarkRest(size_t begin, const std::string& problem) {
  for (size_t i = begin; i < records_.size(); ++i) {
    FileRecord& record = records_[i];
    if (record.status == FileStatus::kScanned) continue;
    if (record.status == FileStatus::kUnreadable && record.error != 0) continue;
    record.status = FileStatus::kNoResult;
    record.problem = problem;
  }
}

std::vector<size_t> ScanRun::HashWindow(size_t begin, size_t end) {
  std::vector<size_t> hashed;
  for (size_t i = begin; i < end; ++i) {
    FileRecord& record = records_[i];
    if (record.status == FileStatus::kUnreadable) {
      ++filesDone_;
      continue;
    }
    const FileDigest digest = producer_->Take(i, kReceiveSliceMs, [&] {
      bytesDone_ = producer_->BytesDone();
      UpdateProgress();
    });
    bytesDone_ = producer_->BytesDone();
    if (!digest.ok) {
      record.status = FileStatus::kUnreadable;
      record.error = digest.error;
      ++filesDone_;
      UpdateProgress();
      continue;
    }
    std::copy(digest.digest, digest.digest + 16, record.digest);
    record.hasDigest = true;
    record.size = digest.size;
    hashed.push_back(i);
  }
  return hashed;
}

bool ScanRun::CollectResults(Controller::ChannelController* channel, const std::vector<size_t>& hashed,
                             const std::vector<uint32_t>& tags) {
  std::map<uint32_t, size_t> byTag;
  for (size_t k = 0; k < hashed.size() && k < tags.size(); ++k) byTag[tags[k]] = hashed[k];
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(options_.batchTimeoutSeconds) * 1000;
  while (!byTag.empty()) {
    const bool hostGone = !channel->Host().IsRunning();
    std::vector<Controller::ScanResult> results;
    const bool got = channel->Receive(&results, kReceiveSliceMs);
    for (const Controller::ScanResult& result : results) {
      // A tag outside this batch or answered already is a late or doubled answer: ignored.
      auto it = byTag.find(result.userData0);
      if (it == byTag.end()) continue;
      FileRecord& record = records_[it->second];
      record.status = FileStatus::kScanned;
      record.answers[0] = {result.ndVerdict, result.ndThreatName};
      record.answers[1] = {result.qmVerdict, result.qmThreatName};
      record.answers[2] = {result.qhVerdict, result.qhThreatName};
      byTag.erase(it);
      ++filesDone_;
    }
    UpdateProgress();
    if (byTag.empty()) break;
    if (hostGone && !got) {
      summary_.errors.push_back("the scan host ended before answering every file: " +
                                ToUtf8(channel->DescribeStatus()));
      return false;
    }
    if (::GetTickCount64() >= deadline) {
      summary_.errors.push_back("no answer for " + std::to_string(byTag.size()) + " files within " +
                                std::to_string(options_.batchTimeoutSeconds) + " s: " +
                                ToUtf8(channel->DescribeStatus()));
      return false;
    }
  }
  // The host writes errorCode 0 at the start of each batch and 3 when the engine call was not
  // made; with one batch in flight at a time the code read now belongs to this batch.
  if (channel->Status().errorCode == kChannelErrorEngineCallNotMade) {
    const std::string problem = "no engine could look this batch up";
    for (size_t index : hashed) {
      records_[index].status = FileStatus::kNoResult;
      records_[index].problem = problem;
    }
    summary_.errors.push_back("a batch got no verdicts: " +
                              ToUtf8(Controller::ErrorCodeText(kChannelErrorEngineCallNotMade)));
  }
  return true;
}

void ScanRun::ScanBatches(Controller::ChannelController* channel) {
  size_t begin = 0;
  while (begin < records_.size()) {
    // A window holds up to one batch of readable files plus the unreadable ones among them, so
    // the output keeps the order of the listing.
    size_t end = begin;
    uint32_t candidates = 0;
    while (end < records_.size() && candidates < options_.batchSize) {
      if (records_[end].status != FileStatus::kUnreadable) ++candidates;
      ++end;
    }
    const std::vector<size_t> hashed = HashWindow(begin, end);
    if (!hashed.empty()) {
      std::vector<Controller::Digest> digests;
      digests.reserve(hashed.size());
      for (size_t index : hashed) digests.emplace_back(records_[index].digest, records_[index].digest + 16);
      std::vector<uint32_t> tags;
      if (!channel->SubmitDigests(digests, &tags)) {
        summary_.errors.push_back("a batch could not be sent to the scan host: " + ToUtf8(channel->LastErrorText()));
        MarkRest(begin, "not sent to the scan host");
        Emit(begin, records_.size());
        return;
      }
      if (!CollectResults(channel, hashed, tags)) {
        MarkRest(begin, "no result from the scan host");
        Emit(begin, records_.size());
        return;
      }
    }
    Emit(begin, end);
    begin = end;
  }
}

int ScanRun::Execute() {
  const ULONGLONG startTick = ::GetTickCount64();
  const bool showBar = options_.progress == ProgressMode::kAlways ||
                       (options_.progress == ProgressMode::kAuto && IsTerminal(err_->Handle()));
  ProgressBar bar(err_->Handle(), showBar);
  bar_ = &bar;

  const std::wstring enginePath =
      FullPath(options_.enginePath.empty() ? ProgramDirectory() + L"Tessark.dll" : options_.enginePath);
  const std::wstring hostPath =
      FullPath(options_.hostPath.empty() ? ProgramDirectory() + L"Corvane.exe" : options_.hostPath);

  std::vector<WalkEntry> entries = CollectFiles(options_.paths);
  for (const WalkEntry& entry : entries) {
    FileRecord record;
    record.path = entry.path;
    record.size = entry.size;
    if (entry.error) {
      record.status = FileStatus::kUnreadable;
      record.error = entry.error;
    }
    bytesTotal_ += record.size;
    records_.push_back(std::move(record));
  }

  bool ready = true;
  std::string notScanned = "not scanned";
  if (!ChooseEngines(DirectoryOf(enginePath))) {
    notScanned = "no engine available";
    summary_.errors.push_back("none of the selected engines has its library beside the engine hub " +
                              ToUtf8(enginePath));
    ready = false;
  } else if (::GetFileAttributesW(ExtendedPath(enginePath).c_str()) == INVALID_FILE_ATTRIBUTES) {
    summary_.errors.push_back("the engine hub " + ToUtf8(enginePath) + " is not there");
    ready = false;
  } else if (!Md5Available()) {
    summary_.errors.push_back("the MD5 functions of Cryptdll.dll are not available");
    ready = false;
  }

  bool hasReadable = false;
  for (const FileRecord& record : records_) hasReadable = hasReadable || record.status != FileStatus::kUnreadable;

  if (ready && hasReadable) {
    // Files are read while the host starts and while each batch is in the host.
    DigestProducer producer(std::move(entries), kDigestReaders);
    producer.Start();
    producer_ = &producer;
    Controller::ChannelOptions channelOptions;
    channelOptions.enginePath = enginePath;
    channelOptions.engineFlags = activeMask_;
    channelOptions.hostPath = hostPath;
    channelOptions.requestCapacity = options_.batchSize;
    channelOptions.resultCapacity = options_.batchSize;
    Controller::ChannelController channel(channelOptions);
    if (!channel.Create()) {
      summary_.errors.push_back("the channel to the scan host could not be made: " + ToUtf8(channel.LastErrorText()));
    } else if (!channel.StartHost()) {
      summary_.errors.push_back("the scan host " + ToUtf8(hostPath) + " could not be started: " +
                                ToUtf8(channel.LastErrorText()));
    } else if (!channel.WaitReady(kReadyTimeoutMs)) {
      notScanned = "the scan host was not ready";
      summary_.errors.push_back("the scan host did not become ready: " + ToUtf8(channel.DescribeStatus()));
    } else {
      ScanBatches(&channel);
    }
    if (channel.Host().IsStarted() && !channel.Stop(kStopTimeoutMs)) {
      summary_.errors.push_back("the scan host did not stop when asked and was ended");
    }
    producer_ = nullptr;
  }
  if (emitted_ < records_.size()) {
    MarkRest(emitted_, notScanned);
    Emit(emitted_, records_.size());
  }

  bar.Finish();
  bar_ = nullptr;
  summary_.seconds = static_cast<double>(::GetTickCount64() - startTick) / 1000.0;
  const int status = ExitStatus(summary_);
  for (const std::string& error : summary_.errors) Message(error);
  if (options_.json) {
    out_->Write(FormatSummaryJson(summary_, status));
  } else {
    out_->Write(FormatTable(records_, summary_.engines));
    out_->Write("\n" + FormatSummaryText(summary_));
  }
  return status;
}

}  // namespace Scan
}  // namespace Vx
