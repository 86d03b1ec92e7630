#include "tools/scan/scan_record.h"

namespace Vx {
namespace Scan {

void CountRecord(const FileRecord& record, ScanSummary* summary) {
  ++summary->files;
  switch (record.status) {
    case FileStatus::kUnreadable:
      ++summary->unreadable;
      return;
    case FileStatus::kNoResult:
      ++summary->noResult;
      return;
    case FileStatus::kScanned:
      break;
  }
  ++summary->scanned;
  bool flagged = false;
  bool unanswered = false;
  bool silent = true;
  for (int e = 0; e < kEngineCount; ++e) {
    if (summary->engines[e].state != EngineState::kActive) continue;
    const uint32_t verdict = record.answers[e].verdict;
    ++summary->counts[e][VerdictSlot(verdict)];
    flagged = flagged || IsFlagged(verdict);
    unanswered = unanswered || verdict == 0;
    silent = silent && verdict == 1 && record.answers[e].threatName.empty();
  }
  if (silent) ++summary->silent;
  if (flagged) ++summary->flagged;
  if (unanswered) ++summary->unanswered;
}

bool NothingAnswered(const ScanSummary& summary) {
  return summary.scanned > 0 && summary.silent == summary.scanned;
}

int ExitStatus(const ScanSummary& summary) {
  if (summary.flagged > 0) return 1;
  if (summary.unreadable > 0 || summary.noResult > 0 || summary.unanswered > 0 ||
      !summary.errors.empty()) {
    return 2;
  }
  return 0;
}

}  // namespace Scan
}  // namespace Vx
