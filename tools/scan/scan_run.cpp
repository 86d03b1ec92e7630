/*
 * Lists every name first, then moves through the records in windows: HashWindow fills in digests,
 * the session carries them to the host, ApplyReply writes the answers back, and Emit counts and
 * prints. `records_` and the entries handed to the digest producer share their indexes, so neither
 * may be reordered or shortened alone. Emit has to pass over each record once and in ascending
 * order, because totals are added there and a second name copies its results from a lower index.
 * Failures met on the way collect in `summary_.errors`, which Report prints at the end and which
 * turn an exit status of 0 into 2.
 */
#include "tools/scan/scan_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "controller/channel_controller.h"
#include "controller/recovering_session.h"
#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"
#include "tools/scan/digest_producer.h"
#include "tools/scan/file_digest.h"
#include "tools/scan/file_walker.h"
#include "tools/scan/lookup_canary.h"
#include "tools/scan/name_glob.h"
#include "tools/scan/path_sources.h"
#include "tools/scan/progress_bar.h"
#include "tools/scan/report_format.h"
#include "tools/scan/stop_request.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

// Loading the engine hub and starting its engines (a local engine reads its data files) can take a
// while on a cold machine; a host that is not ready by then is reported as failed.
constexpr DWORD kReadyTimeoutMs = 60000;
// How long the last Stop of a run may take; a host given up in the middle of a run gets
// kStuckHostStopMs instead.
constexpr DWORD kStopTimeoutMs = 10000;
constexpr DWORD kReceiveSliceMs = 200;
// Threads that read and hash files ahead of the batches.
constexpr unsigned kDigestReaders = 2;
// Reader processes beside them for larger scans: opening and reading files scales with processes
// (under Wine eight read a tree about three times faster than one), not with threads of one. Each
// costs a process start, so a scan gets one for every so many files or bytes, up to one a
// processor and the queue's slots.
constexpr unsigned kMaxReaderProcesses = 8;
constexpr size_t kFilesPerReaderProcess = 256;
constexpr uint64_t kBytesPerReaderProcess = 256ull << 20;

// The parameter is a reference to an array of exactly the digest's size, so a buffer of another
// length does not compile.
Controller::Digest ToDigest(const uint8_t (&bytes)[sizeof(Controller::Digest)]) {
  Controller::Digest digest;
  std::copy(std::begin(bytes), std::end(bytes), digest.begin());
  return digest;
}

// Adds one process per 256 files and one per 256 MiB, each division rounded down, then caps the
// sum. With 1000 files of 600 MiB in all, that is 3 + 2 = 5, cut to 4 on a machine with four
// processors. 200 files of 100 MiB in all give 0, which leaves the reading to the threads. It
// relies on ListFiles having set an error on the entries that are not to be read.
unsigned ReaderProcessesFor(const std::vector<WalkEntry>& entries) {
  // Only what is read counts: second names, folder links and files too large are handed back unread.
  uint64_t files = 0;
  uint64_t bytes = 0;
  for (const WalkEntry& entry : entries) {
    if (entry.error) continue;
    ++files;
    bytes += entry.size;
  }
  const uint64_t work = files / kFilesPerReaderProcess + bytes / kBytesPerReaderProcess;
  SYSTEM_INFO system = {};
  ::GetNativeSystemInfo(&system);
  uint64_t count = std::min<uint64_t>(work, kMaxReaderProcesses);
  count = std::min<uint64_t>(count, system.dwNumberOfProcessors ? system.dwNumberOfProcessors : 1);
  return static_cast<unsigned>(count);
}

// Keeps the trailing separator, so a file name can be appended directly: "C:\x\a.dll" gives
// "C:\x\". A path without a separator gives an empty string.
std::wstring DirectoryOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

}  // namespace

std::wstring ProgramDirectory() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  // A length equal to the buffer size means the path was cut short. That and a failed call both
  // give an empty string rather than a wrong folder.
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  return DirectoryOf(path);
}

// Keeps a reference to the options and plain pointers to the outputs, so all three must outlive
// the run.
ScanRun::ScanRun(const ScanOptions& options, ConsoleOutput* out, ConsoleOutput* err)
    : options_(options), out_(out), err_(err) {}

// Ends the progress bar's drawing before writing, since both go to standard error. The log gets
// the same line once it is open.
void ScanRun::Message(const std::string& text) {
  if (bar_) bar_->Finish();
  err_->Write("scan: " + text + "\n");
  if (log_) log_->Write("scan: " + text + "\n");
}

std::string ScanRun::TooLargeText() const {
  return "larger than --max-filesize (" + std::to_string(options_.maxFileSize) + " bytes)";
}

bool ScanRun::GatherPaths(std::vector<std::wstring>* paths) {
  bool ok = true;
  // Notes the failure and lets gathering go on, so one bad source does not cost the paths of the
  // others.
  auto fail = [&](const std::string& what, DWORD error) {
    summary_.errors.push_back(what + ": " + ErrorText(error));
    ok = false;
  };
  for (const std::wstring& path : options_.paths) {
    if (path != L"-") {
      paths->push_back(path);
      continue;
    }
    DWORD error = 0;
    if (!ReadPathLines(::GetStdHandle(STD_INPUT_HANDLE), paths, &error)) fail("standard input could not be read", error);
  }
  for (const std::wstring& list : options_.fileLists) {
    DWORD error = 0;
    std::vector<std::wstring> listed;
    // With --unix-paths the list's own name is a Linux path as well and is translated before
    // opening; the lines inside it are translated further down with all the others.
    if (!ReadPathListFile(options_.unixPaths ? FromUnixPath(list) : list, &listed, &error)) {
      fail("the file list " + ToUtf8(list) + " could not be read", error);
    }
    // Runs after a failure too, so lines read before the error still count.
    paths->insert(paths->end(), listed.begin(), listed.end());
  }
  if (options_.unixPaths) {
    // Done last, once "-" has been replaced, so that command line, standard input and list files
    // are all translated exactly once.
    for (std::wstring& path : *paths) path = FromUnixPath(path);
  }
  return ok;
}

std::vector<WalkEntry> ScanRun::ListFiles(const std::vector<std::wstring>& paths) {
  std::vector<WalkEntry> listed;  // listed[i] is the entry of records_[i]
  // The folders the person named, to tell which names below them --exclude looks at.
  std::vector<std::wstring> roots;
  for (const std::wstring& path : paths) {
    // Trailing separators are cut so that the comparison below can look for one right after the
    // root. Three characters are kept, so a drive root such as "C:\" does not lose its own.
    std::wstring root = FullPath(path);
    while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    roots.push_back(root);
  }
  std::map<size_t, size_t> recordOfEntry;  // walk entry -> its record, for the second names
  // Counts the walk's entries, excluded ones included, because `sameAs` is a position in the walk
  // and not in `records_`.
  size_t entryIndex = 0;
  for (WalkEntry& entry : CollectFiles(paths)) {
    std::wstring root;
    for (const std::wstring& candidate : roots) {
      // Compares without regard to case and wants a separator, or the end, after the root:
      // "C:\data" holds "C:\DATA\x" but not "C:\database\x". A root that ends in a backslash
      // already brings its separator.
      const bool below = entry.path.size() >= candidate.size() &&
                         ::CompareStringOrdinal(entry.path.c_str(), static_cast<int>(candidate.size()), candidate.c_str(),
                                                static_cast<int>(candidate.size()), TRUE) == CSTR_EQUAL &&
                         (entry.path.size() == candidate.size() || entry.path[candidate.size()] == L'\\' ||
                          entry.path[candidate.size()] == L'/' || candidate.back() == L'\\');
      // The deepest root wins: with "C:\a" and "C:\a\b" both named, "C:\a\b\c.txt" is judged from
      // "C:\a\b".
      if (below && candidate.size() > root.size()) root = candidate;
    }
    if (ExcludedBelow(root, entry.path, options_.excludes)) {
      ++summary_.excluded;
      ++entryIndex;
      continue;
    }
    FileRecord record;
    record.path = entry.path;
    record.size = entry.size;
    record.linuxPath = entry.linuxPath;
    record.showLinux = options_.unixPaths && !entry.linuxPath.empty();
    if (entry.sameAs != WalkEntry::kNoEarlierName) {
      const auto first = recordOfEntry.find(entry.sameAs);
      if (first != recordOfEntry.end()) {
        record.sameFile = true;
        // The first name is already in `records_`, so this always points to a lower index, and
        // Emit finds that record finished.
        firstOf_[records_.size()] = first->second;
        record.firstPath = records_[first->second].path;
        record.firstLinuxPath = records_[first->second].linuxPath;
        // Its results are the first name's, copied when that one is done: never read again.
        record.status = FileStatus::kSkipped;
        // Any error keeps the producer from reading the entry and ReaderProcessesFor from counting
        // it. The code itself is not shown, since the record takes over the first name's outcome.
        entry.error = ERROR_ALREADY_EXISTS;
        recordOfEntry[entryIndex] = records_.size();
        records_.push_back(std::move(record));
        listed.push_back(std::move(entry));
        ++entryIndex;
        continue;
      }
      // The first name was excluded: this name is the first one listed.
    }
    // Entered for unreadable and skipped files as well, so that a later second name can find them
    // and share their outcome.
    recordOfEntry[entryIndex++] = records_.size();
    if (entry.error == kErrorFolderLink) {
      // Not followed by design, as an excluded name is not: listed with the reason, no error.
      record.status = FileStatus::kSkipped;
      record.problem = ErrorText(entry.error);
    } else if (entry.error) {
      record.status = FileStatus::kUnreadable;
      record.error = entry.error;
    } else if (options_.maxFileSize && record.size > options_.maxFileSize) {
      // A limit of 0 means no limit, and a file of exactly the limit is still read.
      record.status = FileStatus::kSkipped;
      record.problem = TooLargeText();
    }
    // The progress total leaves out what will not be read; second names have already left the loop
    // above.
    if (record.status != FileStatus::kSkipped) {
      bytesTotal_ += record.size;
    } else {
      // Never read: the digest producer hands an entry with an error back unread.
      entry.error = ERROR_FILE_TOO_LARGE;
    }
    records_.push_back(std::move(record));
    listed.push_back(std::move(entry));
  }
  return listed;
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

// Sets every column's state, also when it returns false, because counting and the writers read the
// states even if nothing is scanned. `activeMask_` gathers the engines that are both selected and
// present; the host is started with it, and ApplyReply judges the canary by it.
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

// --quiet suppresses file lines in the log too, as both outputs get only what passes here; the log
// still receives the messages and the summary.
bool ScanRun::Listed(const FileRecord& record) const {
  if (options_.quiet || record.status == FileStatus::kStopped) return false;
  return !options_.infectedOnly || WorthListingWhenInfectedOnly(record, summary_.engines);
}

void ScanRun::WriteOut(const std::string& text) {
  if (!options_.quiet) out_->Write(text);
  if (log_) log_->Write(text);
}

// Ranges must follow one another without gap or overlap: `emitted_` is simply set to `end`, and a
// record passed twice would be counted twice. JSON lines go out here as the scan advances, while
// the table waits for Report.
void ScanRun::Emit(size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    auto first = firstOf_.find(i);
    // Copied before the listing test, which would otherwise see the placeholder kSkipped of a
    // second name.
    if (first != firstOf_.end()) CopyResults(records_[first->second], &records_[i]);
    CountRecord(records_[i], &summary_);
    if (options_.json && Listed(records_[i])) {
      if (bar_) bar_->Finish();
      WriteOut(FormatJsonLine(records_[i], summary_.engines));
    }
  }
  emitted_ = end;
}

// Names and the `sameFile` mark are left alone, so the second record still prints under its own
// path and is counted as a second name.
void ScanRun::CopyResults(const FileRecord& first, FileRecord* second) {
  second->size = first.size;
  second->status = first.status;
  second->error = first.error;
  second->problem = first.problem;
  second->hasDigest = first.hasDigest;
  std::copy(first.digest, first.digest + 16, second->digest);
  for (int e = 0; e < kEngineCount; ++e) second->answers[e] = first.answers[e];
}

// Gives the reason to records that have no outcome yet. Scanned, skipped and unreadable ones keep
// theirs, and second names are left for Emit to fill from their first name.
void ScanRun::MarkRest(size_t begin, const std::string& problem) {
  for (size_t i = begin; i < records_.size(); ++i) {
    FileRecord& record = records_[i];
    if (record.status == FileStatus::kScanned || record.status == FileStatus::kSkipped || record.sameFile) continue;
    if (record.status == FileStatus::kUnreadable && record.error != 0) continue;
    record.status = FileStatus::kNoResult;
    record.problem = problem;
  }
}

// Counts a file as done only if it drops out here. Files with a digest are added by ScanBatches as
// their answers come in, so no file counts twice.
std::vector<size_t> ScanRun::HashWindow(size_t begin, size_t end) {
  std::vector<size_t> hashed;
  for (size_t i = begin; i < end; ++i) {
    FileRecord& record = records_[i];
    if (record.status == FileStatus::kUnreadable || record.status == FileStatus::kSkipped) {
      ++filesDone_;
      continue;
    }
    // Leaves with only part of the window hashed; ScanBatches tests for the stop again and does
    // not send that part.
    if (Stopping()) break;
    const FileDigest digest = producer_->Take(i, kReceiveSliceMs, [&] {
      bytesDone_ = producer_->BytesDone();
      UpdateProgress();
    });
    bytesDone_ = producer_->BytesDone();
    if (!digest.ok) {
      // The listing found the file, but reading it failed. It stays out of the batch and keeps its
      // place in the output.
      record.status = FileStatus::kUnreadable;
      record.error = digest.error;
      ++filesDone_;
      UpdateProgress();
      continue;
    }
    if (options_.maxFileSize && digest.size > options_.maxFileSize) {
      // Grew past the limit after it was listed.
      record.status = FileStatus::kSkipped;
      record.size = digest.size;
      record.problem = TooLargeText();
      ++filesDone_;
      continue;
    }
    std::copy(digest.digest, digest.digest + 16, record.digest);
    record.hasDigest = true;
    // Takes the size that was read, which can differ from the listed one if the file changed in
    // between.
    record.size = digest.size;
    hashed.push_back(i);
  }
  return hashed;
}

// Works in three stages: spread the results over the files by tag, deal with a batch that was lost
// or never reached the engines, then judge each active engine by the canary. When the reply was
// kAnswered or partly lost, false makes the caller stop the host; true keeps it for the next
// batch.
bool ScanRun::ApplyReply(Controller::RecoveringSession* session, const std::vector<size_t>& hashed,
                         const Controller::BatchReply& reply) {
  std::map<uint32_t, size_t> byTag;  // tag -> index into hashed; hashed.size() is the canary
  // Tags stand in the order the digests were sent. With three files, tags[0] to tags[2] belong to
  // files and tags[3] to the canary.
  for (size_t k = 0; k < reply.tags.size() && k <= hashed.size(); ++k) byTag[reply.tags[k]] = k;
  const Controller::ScanResult* canary = nullptr;
  for (const Controller::ScanResult& result : reply.results) {
    auto it = byTag.find(result.userData0);
    // A result whose tag is not from this batch is dropped.
    if (it == byTag.end()) continue;
    if (it->second == hashed.size()) {
      canary = &result;
      continue;
    }
    FileRecord& record = records_[hashed[it->second]];
    record.status = FileStatus::kScanned;
    // The order of these three slots must match the engine table and the two canary arrays below,
    // or verdicts land in another engine's column. Each assignment also resets `failed` to false.
    record.answers[0] = {result.ndVerdict, result.ndThreatName};
    record.answers[1] = {result.qmVerdict, result.qmThreatName};
    record.answers[2] = {result.qhVerdict, result.qhThreatName};
  }
  if (reply.outcome != Controller::BatchOutcome::kAnswered) {
    const std::string reason = ToUtf8(reply.reason);
    uint32_t lost = 0;
    // Results that arrived before the batch was lost stay on their files. If 60 of 100 files have
    // theirs, the other 40 get the reason and the error speaks of 40 lost results.
    for (size_t index : hashed) {
      FileRecord& record = records_[index];
      if (record.status == FileStatus::kScanned) continue;
      record.status = FileStatus::kNoResult;
      record.problem = reason;
      ++lost;
    }
    summary_.errors.push_back("a batch of " + std::to_string(hashed.size()) + " files lost " +
                              std::to_string(lost) + " results: " + reason);
    return false;
  }
  // The host writes errorCode 0 at the start of each batch and 3 when the engine call was not
  // made; with one batch in flight at a time the code read now belongs to this batch.
  if (session->Channel()->Status().errorCode == kChannelErrorEngineCallNotMade) {
    const std::string problem = "the scan host could not make the engine call for this batch";
    for (size_t index : hashed) {
      // Overrides the kScanned set above: the results came back, but no engine was asked. `failed`
      // stays false, so these files do not count as failed lookups of an engine.
      records_[index].status = FileStatus::kNoResult;
      records_[index].problem = problem;
    }
    summary_.errors.push_back("a batch got no verdicts: " +
                              ToUtf8(Controller::ErrorCodeText(kChannelErrorEngineCallNotMade)));
    return true;
  }
  if (!canary) return false;
  const std::wstring* names[kEngineCount] = {&canary->ndThreatName, &canary->qmThreatName, &canary->qhThreatName};
  const uint32_t verdicts[kEngineCount] = {canary->ndVerdict, canary->qmVerdict, canary->qhVerdict};
  bool anyAnswered = false;
  bool engineFailed[kEngineCount] = {};
  for (int e = 0; e < kEngineCount; ++e) {
    // An engine that is off or absent is not judged, so its answers are not marked as failed.
    if (!(activeMask_ & Engine(e).bit)) continue;
    engineFailed[e] = !CanaryAnswered(verdicts[e], *names[e]);
    if (engineFailed[e]) {
      ++summary_.failedBatches[e];
    } else {
      anyAnswered = true;
    }
  }
  for (size_t index : hashed) {
    FileRecord& record = records_[index];
    // The canary speaks for the whole batch: if an engine failed on it, that engine's answer is
    // marked failed for every file sent along.
    for (int e = 0; e < kEngineCount; ++e) record.answers[e].failed = engineFailed[e];
    // One working engine is enough to keep the files scanned. With none, they become kNoResult
    // with their failed marks set, which is what CountRecord needs to add them to `allFailed`.
    if (!anyAnswered) {
      record.status = FileStatus::kNoResult;
      record.problem = "every engine's lookup failed for this batch";
    }
  }
  return true;
}

bool ScanRun::Stopping() const { return StopRequest::Raised() || out_->Failed(); }

// Leaves no record behind: whether it runs to the end, is stopped or cannot replace a host, each
// record has gone through Emit when it returns. `begin` moves only after a window is emitted, so a
// break anywhere in the loop leaves that whole window to the code after it.
void ScanRun::ScanBatches(Controller::RecoveringSession* session) {
  // Gives the session the same stop test as this loop, so a batch in flight can end with kStopped.
  session->SetStopCheck([this] { return Stopping(); });
  size_t begin = 0;
  while (begin < records_.size()) {
    if (Stopping()) break;
    // A window holds up to one batch of readable files plus the unreadable ones among them, so
    // the output keeps the order of the listing.
    size_t end = begin;
    uint32_t candidates = 0;
    // With a batch size of 2 and the records readable, unreadable, readable, readable, the window
    // takes the first three and the fourth starts the next one.
    while (end < records_.size() && candidates < options_.batchSize) {
      if (records_[end].status != FileStatus::kUnreadable && records_[end].status != FileStatus::kSkipped) ++candidates;
      ++end;
    }
    const std::vector<size_t> hashed = HashWindow(begin, end);
    if (Stopping()) break;
    // A window may have nothing to send, for example when all its files turned out unreadable; it
    // is still emitted below.
    if (!hashed.empty()) {
      // The host of a lost batch is replaced only when there is another batch to serve.
      if (!session->HasHost() && !session->Recover(kReadyTimeoutMs)) {
        summary_.errors.push_back(ToUtf8(session->LastErrorText()));
        // Starts at `begin`, so the files of this window that were already hashed get the reason
        // too.
        MarkRest(begin, "not scanned: no scan host could be started after a lost batch");
        Emit(begin, records_.size());
        return;
      }
      std::vector<Controller::Digest> digests;
      digests.reserve(hashed.size() + 1);
      for (size_t index : hashed) digests.push_back(ToDigest(records_[index].digest));
      // Has to be last, because ApplyReply takes the tag after the files' tags for the canary's.
      digests.push_back(ToDigest(kCanaryDigest));
      const uint32_t doneBefore = filesDone_;
      const Controller::BatchReply reply = session->RunBatch(
          digests, options_.batchTimeoutSeconds * 1000, [&](size_t answered) {
            // The canary is answered like a file but is not one. With 100 files done before and 50
            // in the batch, 51 answers still give 150.
            filesDone_ = doneBefore + static_cast<uint32_t>(std::min(answered, hashed.size()));
            UpdateProgress();
          });
      // Leaves before ApplyReply, so answers that already came in are not used and the window's
      // files count as stopped.
      if (reply.outcome == Controller::BatchOutcome::kStopped) break;
      filesDone_ = doneBefore + static_cast<uint32_t>(hashed.size());
      UpdateProgress();
      // With kNoHost there is no host left to stop.
      if (!ApplyReply(session, hashed, reply) && reply.outcome != Controller::BatchOutcome::kNoHost) {
        // The batch's host is stuck or gone: end it now, so nothing of it is left running while
        // the next files are hashed.
        session->Stop(Controller::RecoveringSession::kStuckHostStopMs);
      }
    }
    Emit(begin, end);
    begin = end;
  }
  if (begin < records_.size()) {
    for (size_t i = begin; i < records_.size(); ++i) {
      const FileStatus status = records_[i].status;
      // Files already found unreadable or skipped keep that outcome, since it holds whether or not
      // the scan was stopped.
      if (status != FileStatus::kUnreadable && status != FileStatus::kSkipped) records_[i].status = FileStatus::kStopped;
    }
    Emit(begin, records_.size());
  }
}

// Later steps use what earlier ones left: the listing must be complete before the host starts, and
// all records emitted before the totals are read. The bar and the log are locals here, so `bar_`
// and `log_` are cleared before they go.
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

  // Declared before the ConsoleOutput that writes to its handle, so the handle is destroyed after
  // it.
  VxUniqueFile logFile;
  std::unique_ptr<ConsoleOutput> log;
  if (!OpenLog(&logFile, &log)) return 2;

  std::vector<std::wstring> paths;
  // The result is not needed: a source that could not be read is already in the summary's errors,
  // and the remaining paths are still scanned.
  GatherPaths(&paths);
  std::vector<WalkEntry> entries = ListFiles(paths);

  std::string notScanned = "not scanned";
  // No host is started when no file is left to read. CheckSetUp runs even then, so the engine
  // columns are set and a missing engine hub is still reported.
  if (CheckSetUp(enginePath, &notScanned) && HasReadableFiles()) {
    ScanWithHost(std::move(entries), enginePath, hostPath, &notScanned);
  }
  // ScanBatches emits everything, so records remain here only if it never ran: the setup failed,
  // the host was not ready or no file was readable.
  if (emitted_ < records_.size()) {
    MarkRest(emitted_, notScanned);
    Emit(emitted_, records_.size());
  }

  // Needs the final `stopped` count, so it follows the last Emit.
  NoteHowTheScanEnded();
  bar.Finish();
  bar_ = nullptr;
  summary_.seconds = static_cast<double>(::GetTickCount64() - startTick) / 1000.0;
  // Reads the failed counts that Emit added up, and comes before Report because it adds errors for
  // it to print.
  NoteFailedLookups();
  const int status = ExitStatus(summary_);
  Report(status);
  log_ = nullptr;
  return status;
}

bool ScanRun::OpenLog(VxUniqueFile* logFile, std::unique_ptr<ConsoleOutput>* log) {
  if (options_.logPath.empty()) return true;
  const std::wstring logPath = options_.unixPaths ? FromUnixPath(options_.logPath) : options_.logPath;
  // Append access with OPEN_ALWAYS adds to an existing log and creates a missing one. Other
  // programs may read the file meanwhile but not open it for writing.
  logFile->Reset(::CreateFileW(ExtendedPath(FullPath(logPath)).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!logFile->IsValid()) {
    Message("the log file " + ToUtf8(options_.logPath) + " could not be opened: " + ErrorText(::GetLastError()));
    return false;
  }
  *log = std::make_unique<ConsoleOutput>(logFile->Get());
  log_ = log->get();
  return true;
}

bool ScanRun::CheckSetUp(const std::wstring& enginePath, std::string* notScanned) {
  const DWORD hubAttributes = ::GetFileAttributesW(ExtendedPath(enginePath).c_str());
  if (hubAttributes == INVALID_FILE_ATTRIBUTES || (hubAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Checked first: with no hub there, no engine library beside it matters.
    *notScanned = "no engine hub";
    summary_.errors.push_back("the engine hub " + ToUtf8(enginePath) + " does not exist" +
                              (hubAttributes != INVALID_FILE_ATTRIBUTES ? " (it is a folder)" : ""));
    // The result does not matter here; the call fills in the engine columns for the report.
    ChooseEngines(DirectoryOf(enginePath));
    return false;
  }
  if (!ChooseEngines(DirectoryOf(enginePath))) {
    *notScanned = "no engine available";
    summary_.errors.push_back("none of the selected engines has its library beside the engine hub " +
                              ToUtf8(enginePath));
    return false;
  }
  if (!Md5Available()) {
    summary_.errors.push_back("the MD5 functions of Cryptdll.dll are not available");
    return false;
  }
  return true;
}

bool ScanRun::HasReadableFiles() const {
  for (const FileRecord& record : records_) {
    if (record.status != FileStatus::kUnreadable && record.status != FileStatus::kSkipped) return true;
  }
  return false;
}

// `notScanned` changes only when the host does not get ready; nothing is emitted then, and Execute
// gives that reason to all files still without an outcome.
void ScanRun::ScanWithHost(std::vector<WalkEntry> entries, const std::wstring& enginePath,
                           const std::wstring& hostPath, std::string* notScanned) {
  // Files are read while the host starts and while each batch is in the host.
  const unsigned processes = ReaderProcessesFor(entries);
  // Takes the entries over, which is why the number of processes is worked out before this line.
  DigestProducer producer(std::move(entries), kDigestReaders, {ProgramPath(), processes});
  producer.Start();
  producer_ = &producer;
  Controller::ChannelOptions channelOptions;
  channelOptions.enginePath = enginePath;
  channelOptions.engineFlags = activeMask_;
  channelOptions.hostPath = hostPath;
  // Each batch carries the canary beside its files.
  channelOptions.requestCapacity = options_.batchSize + 1;
  channelOptions.resultCapacity = options_.batchSize + 1;
  Controller::RecoveringSession session(channelOptions);
  if (!session.Start(kReadyTimeoutMs)) {
    *notScanned = "the scan host was not ready";
    summary_.errors.push_back(ToUtf8(session.LastErrorText()));
  } else {
    ScanBatches(&session);
  }
  // After a lost last batch the host may be gone already, and then there is nothing to stop.
  if (session.HasHost() && !session.Stop(kStopTimeoutMs)) {
    summary_.errors.push_back("the scan host did not stop when asked and was ended");
  }
  // The producer is a local of this function, so the member must not keep pointing to it.
  producer_ = nullptr;
}

// A stop request is named first, and a closed output only without one, so the run gets a single
// reason for ending early.
void ScanRun::NoteHowTheScanEnded() {
  if (StopRequest::Raised()) {
    summary_.errors.push_back("the scan was stopped (" + StopRequest::Cause() + ") before its end: " +
                              std::to_string(summary_.stopped) + " files were not scanned");
  } else if (out_->Failed()) {
    summary_.errors.push_back("standard output was closed; the scan ended there");
  }
}

void ScanRun::NoteFailedLookups() {
  for (int e = 0; e < kEngineCount; ++e) {
    // Set from records and not from batches, so an engine whose lookups all worked adds no line.
    // Second names are not in the number of files.
    if (summary_.failed[e] == 0) continue;
    summary_.errors.push_back(std::string(Engine(e).title) + ": the lookup failed for " +
                              std::to_string(summary_.failed[e]) + " files (" +
                              std::to_string(summary_.failedBatches[e]) +
                              " batches: the test file sent with each came back without a verdict)");
  }
}

// Errors go to standard error before the results go to standard output. In JSON mode the file
// lines were written by Emit, so only the summary is left.
void ScanRun::Report(int status) {
  for (const std::string& error : summary_.errors) Message(error);
  if (options_.json) {
    WriteOut(FormatSummaryJson(summary_, status));
  } else {
    std::vector<FileRecord> listed;
    for (const FileRecord& record : records_) {
      if (Listed(record)) listed.push_back(record);
    }
    const std::string table = FormatTable(listed, summary_.engines);
    WriteOut(table);
    // The blank line separates the summary from a table and is left out when there is none.
    WriteOut((table.empty() ? "" : "\n") + FormatSummaryText(summary_));
  }
}

}  // namespace Scan
}  // namespace Vx
