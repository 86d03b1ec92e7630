// One run of the scan command: lists the files, hashes them batch by batch, sends each batch's
// digests through the controller library to a scan host of its own, matches the results back by
// their tags, prints them and the summary, and stops the host.
//
//   Vx::Scan::ScanRun run(options, &out, &err);
//   return run.Execute();   // the exit status: 0 nothing found, 1 flagged, 2 an error
//
// Every batch carries the canary digest (lookup_canary.h) as its last request: an engine whose
// answer for it is "no answer" (its lookup failed) or a bare "no verdict" (it never looked) is
// reported as failed for that batch's files, never as their "no verdict". A batch that passes its time-out, or whose host ends, costs that host: its files get
// "no result" with the reason and a fresh host on a new channel serves the next batch.
//
// Runs on the calling thread, except the reading and hashing of files, which a digest producer does
// on threads of its own ahead of the batches; the host and its engines run in their own process.
// The host is stopped (and, failing that, ended) before Execute returns.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/scoped_handle.h"
#include "tools/scan/console_output.h"
#include "tools/scan/file_walker.h"
#include "tools/scan/scan_options.h"
#include "tools/scan/scan_record.h"

namespace Vx {
namespace Controller {
class RecoveringSession;
struct BatchReply;
}

namespace Scan {

class DigestProducer;
class ProgressBar;

class ScanRun {
 public:
  ScanRun(const ScanOptions& options, ConsoleOutput* out, ConsoleOutput* err);
  int Execute();

 private:
  // Execute's steps, in order.
  // Opens --log for appending into `logFile`, with `log` writing to it; false (told) when it cannot.
  bool OpenLog(VxUniqueFile* logFile, std::unique_ptr<ConsoleOutput>* log);
  // The hub, at least one selected engine beside it and MD5: false (an error of the summary, and
  // `notScanned` what the files get) when the scan cannot start.
  bool CheckSetUp(const std::wstring& enginePath, std::string* notScanned);
  bool HasReadableFiles() const;
  // Hashes and scans the listed files through a host of its own, and stops the host.
  void ScanWithHost(std::vector<WalkEntry> entries, const std::wstring& enginePath, const std::wstring& hostPath,
                    std::string* notScanned);
  void NoteHowTheScanEnded();  // a stop request or a closed standard output, in the summary's errors
  void NoteFailedLookups();    // each engine whose lookups failed, in the summary's errors
  void Report(int status);     // the errors, then the table and summary or the JSON summary
  bool ChooseEngines(const std::wstring& engineDirectory);
  // The command line's paths with "-" replaced by standard input's lines, then the --file-list
  // files' lines; Linux paths translated with --unix-paths. False when a source could not be read
  // (an error of the summary).
  bool GatherPaths(std::vector<std::wstring>* paths);
  // Walks the paths into records_: --exclude drops names, --max-filesize marks files skipped.
  // Returns the walk's entries of records_, index for index, for the digest producer.
  std::vector<WalkEntry> ListFiles(const std::vector<std::wstring>& paths);
  std::string TooLargeText() const;
  // Whether a record gets a line (--quiet, --infected).
  bool Listed(const FileRecord& record) const;
  // Standard output (unless --quiet) and the log.
  void WriteOut(const std::string& text);
  // A stop request or a closed standard output ends the scan between files and batches.
  bool Stopping() const;
  void ScanBatches(Controller::RecoveringSession* session);
  // Hashes records [begin, end) that can be read; returns the indexes of those with a digest.
  std::vector<size_t> HashWindow(size_t begin, size_t end);
  // Puts a batch's results on its files and judges each engine's answer for the canary (the last
  // digest sent). False when the batch was not answered whole: its files without a result get the
  // reason.
  bool ApplyReply(Controller::RecoveringSession* session, const std::vector<size_t>& hashed,
                  const Controller::BatchReply& reply);
  void MarkRest(size_t begin, const std::string& problem);
  // A second name of a file shows that file's results (its first name's record).
  static void CopyResults(const FileRecord& first, FileRecord* second);
  void Emit(size_t begin, size_t end);
  void Message(const std::string& text);
  void UpdateProgress();

  const ScanOptions& options_;
  ConsoleOutput* out_;  // weak
  ConsoleOutput* err_;  // weak
  ConsoleOutput* log_ = nullptr;  // weak; lives in Execute
  std::vector<FileRecord> records_;
  std::map<size_t, size_t> firstOf_;  // record of a second name -> record of its file's first name
  ScanSummary summary_;
  uint32_t activeMask_ = 0;
  size_t emitted_ = 0;       // records already written (JSON lines) or counted
  uint32_t filesDone_ = 0;
  uint64_t bytesDone_ = 0;
  uint64_t bytesTotal_ = 0;
  ProgressBar* bar_ = nullptr;  // weak; lives in Execute
  DigestProducer* producer_ = nullptr;  // weak; lives in Execute while batches are scanned
};

// The folder of the running program, with its trailing separator.
std::wstring ProgramDirectory();

}  // namespace Scan
}  // namespace Vx
