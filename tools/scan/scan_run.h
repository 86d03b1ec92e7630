// One run of the scan command: lists the files, hashes them batch by batch, sends each batch's
// digests through the controller library to a scan host of its own, matches the results back by
// their tags, prints them and the summary, and stops the host.
//
//   Vx::Scan::ScanRun run(options, &out, &err);
//   return run.Execute();   // the exit status: 0 nothing found, 1 flagged, 2 an error
//
// Runs on the calling thread, except the reading and hashing of files, which a digest producer does
// on threads of its own ahead of the batches; the host and its engines run in their own process.
// The host is stopped (and, failing that, ended) before Execute returns.
#pragma once

#include <string>
#include <vector>

#include "tools/scan/console_output.h"
#include "tools/scan/scan_options.h"
#include "tools/scan/scan_record.h"

namespace Vx {
namespace Controller {
class ChannelController;
}

namespace Scan {

class DigestProducer;
class ProgressBar;

class ScanRun {
 public:
  ScanRun(const ScanOptions& options, ConsoleOutput* out, ConsoleOutput* err);
  int Execute();

 private:
  bool ChooseEngines(const std::wstring& engineDirectory);
  void ScanBatches(Controller::ChannelController* channel);
  // Hashes records [begin, end) that can be read; returns the indexes of those with a digest.
  std::vector<size_t> HashWindow(size_t begin, size_t end);
  bool CollectResults(Controller::ChannelController* channel, const std::vector<size_t>& hashed,
                      const std::vector<uint32_t>& tags);
  void MarkRest(size_t begin, const std::string& problem);
  void Emit(size_t begin, size_t end);
  void Message(const std::string& text);
  void UpdateProgress();

  const ScanOptions& options_;
  ConsoleOutput* out_;  // weak
  ConsoleOutput* err_;  // weak
  std::vector<FileRecord> records_;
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
