// What the scan command knows about one file after the scan, and the run's totals. Plain values:
// filled by the scan run on the main thread, read by the writers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/scan/engine_table.h"

namespace Vx {
namespace Scan {

enum class FileStatus {
  kScanned,     // the engines' verdicts are in `answers`
  kUnreadable,  // the file could not be read or the path not walked; `error` says why
  kNoResult,    // hashed, but the host gave no result for it; `problem` says why
  kStopped,     // not looked at: the scan was stopped first; counted, not listed
  kSkipped,     // larger than --max-filesize, or a folder link: listed, not read; `problem` says why
};

struct EngineAnswer {
  uint32_t verdict = 1;
  std::wstring threatName;
  // The engine's lookup failed for the file's batch (the canary sent with it came back without a
  // verdict): `verdict` is not the engine's word and is never shown as such.
  bool failed = false;
};

struct FileRecord {
  std::wstring path;
  std::string linuxPath;  // under Wine: the Linux path's bytes
  bool showLinux = false; // --unix-paths: `linuxPath` is shown instead of `path`
  // Another name of a file listed before (a hard link, a link): the first name's path, and the
  // first name's results copied here when they are known; the file is not read a second time.
  bool sameFile = false;
  std::wstring firstPath;
  std::string firstLinuxPath;
  uint64_t size = 0;
  FileStatus status = FileStatus::kNoResult;
  DWORD error = 0;        // kUnreadable: the Win32 error
  std::string problem;    // kNoResult, or a batch whose engine call failed: words for the person
  uint8_t digest[16] = {};
  bool hasDigest = false;
  EngineAnswer answers[kEngineCount];
};

struct EngineColumn {
  EngineState state = EngineState::kOff;
  std::wstring missingFile;  // kAbsent: the library that is not there
};

struct ScanSummary {
  uint32_t files = 0;       // every path listed, including those that could not be read
  uint32_t scanned = 0;
  uint32_t unreadable = 0;
  uint32_t noResult = 0;
  uint32_t stopped = 0;     // left when the scan was stopped
  uint32_t skipped = 0;     // larger than --max-filesize, or a folder link (not followed)
  uint32_t excluded = 0;    // matched an --exclude pattern; not listed, not counted in `files`
  uint32_t sameFile = 0;    // second names of files listed before; counted in `files` only
  uint32_t flagged = 0;     // scanned files that some engine put at an upper level
  uint32_t unanswered = 0;  // scanned files that an active engine left without an answer
  // Files whose batch's lookup failed on every active engine: no engine gave them a verdict. They
  // are also counted in `noResult`.
  uint32_t allFailed = 0;
  uint32_t counts[kEngineCount][kVerdictSlots] = {};
  uint32_t failed[kEngineCount] = {};         // files whose batch's lookup failed on that engine
  uint32_t failedBatches[kEngineCount] = {};  // set by the scan run, batch by batch
  EngineColumn engines[kEngineCount];
  std::vector<std::string> errors;  // failures of the scan itself (host, engine hub, batches)
  double seconds = 0;
};

// Whether --infected lists the file: flagged, or not scanned for a fault (not read, no result,
// an engine's lookup failed).
bool WorthListingWhenInfectedOnly(const FileRecord& record, const EngineColumn engines[kEngineCount]);

// True when files were sent and no engine gave a verdict for any of them because every lookup
// failed (never for files that the engines merely do not know).
bool NothingAnswered(const ScanSummary& summary);

// Adds `record` to the totals (engine states must be set in `summary` first).
void CountRecord(const FileRecord& record, ScanSummary* summary);

// 0 nothing found; 1 some file flagged; 2 otherwise when anything went wrong (a file not read, a
// file without result, an engine without answer, a failure of the scan itself).
int ExitStatus(const ScanSummary& summary);

}  // namespace Scan
}  // namespace Vx
