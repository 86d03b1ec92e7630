/*
 * Sorts finished file records into the run's totals and turns those totals into an exit status.
 * CountRecord adds a record to `files` and then to exactly one outcome count, so it must see each
 * record once, after its status and answers are final. ExitStatus looks only at the totals and the
 * error list, never at single records.
 */
#include "tools/scan/scan_record.h"

namespace Vx {
namespace Scan {

void CountRecord(const FileRecord& record, ScanSummary* summary) {
  ++summary->files;
  if (record.sameFile) {
    // Its file is counted once, under its first name.
    ++summary->sameFile;
    return;
  }
  bool anyActive = false;
  bool allFailed = true;
  if (record.status == FileStatus::kStopped) {
    ++summary->stopped;
    return;
  }
  if (record.status == FileStatus::kSkipped) {
    ++summary->skipped;
    return;
  }
  // A batch whose lookups failed on every active engine leaves its files at kNoResult, so failed
  // lookups are counted for that status too, not only for scanned files.
  if (record.status != FileStatus::kUnreadable) {
    for (int e = 0; e < kEngineCount; ++e) {
      if (summary->engines[e].state != EngineState::kActive) continue;
      anyActive = true;
      allFailed = allFailed && record.answers[e].failed;
      if (record.answers[e].failed) ++summary->failed[e];
    }
  }
  switch (record.status) {
    case FileStatus::kUnreadable:
      ++summary->unreadable;
      return;
    case FileStatus::kNoResult:
      ++summary->noResult;
      // `allFailed` starts true, so `anyActive` is needed to keep a run without active engines
      // out. Files of a lost batch have no failed answers and count in `noResult` alone.
      if (anyActive && allFailed) ++summary->allFailed;
      return;
    case FileStatus::kScanned:
    case FileStatus::kStopped:
    case FileStatus::kSkipped:
      break;
  }
  ++summary->scanned;
  bool flagged = false;
  bool unanswered = false;
  for (int e = 0; e < kEngineCount; ++e) {
    if (summary->engines[e].state != EngineState::kActive) continue;
    if (record.answers[e].failed) continue;
    const uint32_t verdict = record.answers[e].verdict;
    ++summary->counts[e][VerdictSlot(verdict)];
    // One file can raise both totals: flagged by one engine, verdict 0 from another.
    flagged = flagged || IsFlagged(verdict);
    unanswered = unanswered || verdict == 0;
  }
  if (flagged) ++summary->flagged;
  if (unanswered) ++summary->unanswered;
}

bool WorthListingWhenInfectedOnly(const FileRecord& record, const EngineColumn engines[kEngineCount]) {
  switch (record.status) {
    case FileStatus::kUnreadable:
    case FileStatus::kNoResult:
      return true;
    case FileStatus::kStopped:
    case FileStatus::kSkipped:
      return false;
    case FileStatus::kScanned:
      break;
  }
  for (int e = 0; e < kEngineCount; ++e) {
    if (engines[e].state != EngineState::kActive) continue;
    const EngineAnswer& answer = record.answers[e];
    if (answer.failed || answer.verdict == 0 || IsFlagged(answer.verdict)) return true;
  }
  return false;
}

bool NothingAnswered(const ScanSummary& summary) { return summary.allFailed > 0 && summary.scanned == 0; }

int ExitStatus(const ScanSummary& summary) {
  // A flagged file outweighs errors: one flagged and ten unreadable files give 1, not 2.
  if (summary.flagged > 0) return 1;
  bool failed = false;
  for (int e = 0; e < kEngineCount; ++e) failed = failed || summary.failed[e] > 0;
  if (summary.unreadable > 0 || summary.noResult > 0 || summary.stopped > 0 || summary.unanswered > 0 || failed ||
      !summary.errors.empty()) {
    return 2;
  }
  return 0;
}

}  // namespace Scan
}  // namespace Vx
