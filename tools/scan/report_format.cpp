#include "tools/scan/report_format.h"

#include <algorithm>
#include <cstdio>

#include "tools/scan/file_digest.h"
#include "tools/scan/json_text.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

const char kLookupFailedText[] =
    "the engine's lookup failed for this file's batch (the test file sent with it came back without a verdict)";

const std::wstring& Shown(const FileRecord& record) { return record.shown.empty() ? record.path : record.shown; }

const char* StatusWord(FileStatus status) {
  switch (status) {
    case FileStatus::kScanned:
      return "scanned";
    case FileStatus::kUnreadable:
      return "unreadable";
    case FileStatus::kNoResult:
      return "no result";
    case FileStatus::kStopped:
      return "not scanned";
    case FileStatus::kSkipped:
      return "skipped";
  }
  return "no result";
}

std::wstring EngineCell(const FileRecord& record, const EngineColumn& column, int engine) {
  switch (column.state) {
    case EngineState::kOff:
      return L"-";
    case EngineState::kAbsent:
      return L"absent";
    case EngineState::kActive:
      break;
  }
  const EngineAnswer& answer = record.answers[engine];
  if (answer.failed) return L"lookup failed";
  std::wstring cell = FromUtf8(VerdictWord(answer.verdict));
  if (!answer.threatName.empty()) cell += L"  " + Printable(answer.threatName);
  return cell;
}

// The text that stands across all engine columns for a file without verdicts.
std::wstring SpanningCell(const FileRecord& record) {
  if (record.status == FileStatus::kUnreadable) return L"not read: " + FromUtf8(ErrorText(record.error));
  if (record.status == FileStatus::kSkipped) return L"skipped: " + FromUtf8(record.problem);
  return L"no result: " + FromUtf8(record.problem);
}

void Pad(std::wstring* line, const std::wstring& cell, size_t width) {
  *line += cell;
  if (cell.size() < width) line->append(width - cell.size(), L' ');
}

// Per file and engine: {"state":"active","verdict":6,"word":"malicious","name":"..."}, or
// {"state":"absent","missing":"QmScan.dll"}, {"state":"off"}, {"state":"failed","error":"..."}.
JsonObjectText EngineJson(const FileRecord& record, const EngineColumn& column, int engine) {
  JsonObjectText value;
  const EngineAnswer& answer = record.answers[engine];
  if (column.state == EngineState::kActive && answer.failed) {
    value.String("state", "failed");
    value.String("error", kLookupFailedText);
    return value;
  }
  value.String("state", EngineStateWord(column.state));
  if (column.state == EngineState::kAbsent) value.String("missing", ToUtf8(column.missingFile));
  if (column.state == EngineState::kActive) {
    value.Number("verdict", answer.verdict);
    value.String("word", VerdictWord(answer.verdict));
    value.String("name", ToUtf8(answer.threatName));
  }
  return value;
}

const char* kSlotWords[kVerdictSlots] = {"no answer", "no verdict", "code 2", "clean",
                                         "grey",      "suspicious", "malicious", "other codes"};
// Order in which the counts are told: the findings first.
const int kSlotOrder[kVerdictSlots] = {6, 5, 4, 3, 1, 0, 2, 7};

std::string Plural(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::wstring Printable(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) c = L'?';
  }
  return out;
}

std::string FormatTable(const std::vector<FileRecord>& records, const EngineColumn engines[kEngineCount]) {
  // No line to show (nothing flagged under -i, say): no header either.
  if (std::all_of(records.begin(), records.end(),
                  [](const FileRecord& record) { return record.status == FileStatus::kStopped; })) {
    return std::string();
  }
  size_t widths[kEngineCount];
  for (int e = 0; e < kEngineCount; ++e) widths[e] = std::string(Engine(e).title).size();
  for (const FileRecord& record : records) {
    if (record.status != FileStatus::kScanned) continue;
    for (int e = 0; e < kEngineCount; ++e) {
      widths[e] = std::max(widths[e], EngineCell(record, engines[e], e).size());
    }
  }
  const size_t kGap = 3;
  size_t engineArea = 0;
  for (int e = 0; e < kEngineCount; ++e) engineArea += widths[e] + kGap;

  std::wstring text;
  std::wstring header;
  for (int e = 0; e < kEngineCount; ++e) Pad(&header, FromUtf8(Engine(e).title), widths[e] + kGap);
  header += L"File\n";
  text += header;
  for (const FileRecord& record : records) {
    if (record.status == FileStatus::kStopped) continue;
    std::wstring line;
    if (record.status == FileStatus::kScanned) {
      for (int e = 0; e < kEngineCount; ++e) Pad(&line, EngineCell(record, engines[e], e), widths[e] + kGap);
    } else {
      std::wstring span = SpanningCell(record);
      Pad(&line, Printable(span), engineArea);
      if (span.size() >= engineArea) line += L"  ";
    }
    line += Printable(Shown(record));
    line += L"\n";
    text += line;
  }
  return ToUtf8(text);
}

std::string FormatJsonLine(const FileRecord& record, const EngineColumn engines[kEngineCount]) {
  JsonObjectText value;
  value.String("type", "file");
  value.String("path", ToUtf8(Shown(record)));
  value.String("status", StatusWord(record.status));
  value.Number("size", record.size);
  if (record.hasDigest) value.String("md5", DigestToHex(record.digest));
  if (record.status == FileStatus::kUnreadable) {
    value.String("error", ErrorText(record.error));
    value.Number("code", record.error);
  } else if (record.status == FileStatus::kNoResult) {
    value.String("error", record.problem);
  } else if (record.status == FileStatus::kSkipped) {
    value.String("reason", record.problem);
  }
  if (record.status == FileStatus::kScanned) {
    bool flagged = false;
    JsonObjectText engineValues;
    for (int e = 0; e < kEngineCount; ++e) {
      engineValues.Object(Engine(e).key, EngineJson(record, engines[e], e));
      const EngineAnswer& answer = record.answers[e];
      if (engines[e].state == EngineState::kActive && !answer.failed) {
        flagged = flagged || IsFlagged(answer.verdict);
      }
    }
    value.Bool("flagged", flagged);
    value.Object("engines", engineValues);
  }
  return value.Text() + "\n";
}

std::string FormatSummaryText(const ScanSummary& summary) {
  std::string text;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.2f s", summary.seconds);
  text += "Files: " + std::to_string(summary.files) + " listed, " + std::to_string(summary.scanned) +
          " scanned, " + std::to_string(summary.unreadable) + " not read, " +
          std::to_string(summary.noResult) + " without result" +
          (summary.stopped ? ", " + std::to_string(summary.stopped) + " not scanned (stopped)" : std::string()) +
          (summary.skipped ? ", " + std::to_string(summary.skipped) + " skipped (too large)" : std::string()) +
          (summary.excluded ? ", " + std::to_string(summary.excluded) + " excluded" : std::string()) +
          "; time " + seconds + "\n";
  for (int e = 0; e < kEngineCount; ++e) {
    const EngineColumn& column = summary.engines[e];
    std::string line = std::string(Engine(e).title) + ": ";
    if (column.state == EngineState::kOff) {
      line += "not selected";
    } else if (column.state == EngineState::kAbsent) {
      line += "absent (" + ToUtf8(column.missingFile) + " is not beside the engine hub)";
    } else {
      std::string counts;
      for (int slot : kSlotOrder) {
        const uint32_t n = summary.counts[e][slot];
        if (n == 0) continue;
        if (!counts.empty()) counts += ", ";
        counts += std::to_string(n) + " " + kSlotWords[slot];
      }
      if (summary.failed[e] > 0) {
        if (!counts.empty()) counts += ", ";
        counts += "lookup failed for " + Plural(summary.failed[e], "file", "files");
      }
      line += counts.empty() ? "no files" : counts;
    }
    text += line + "\n";
  }
  if (summary.unanswered > 0) {
    text += Plural(summary.unanswered, "file", "files") + " left without an answer by some engine\n";
  }
  if (NothingAnswered(summary)) {
    text += "Note: no engine gave a verdict for any file: every engine's lookup failed (a cloud "
            "server out of reach, for instance).\n";
  } else if (summary.allFailed > 0) {
    text += "Note: no engine gave a verdict for " + Plural(summary.allFailed, "file", "files") +
            ": every engine's lookup failed for their batches.\n";
  }
  for (const std::string& error : summary.errors) text += "Error: " + error + "\n";
  text += summary.flagged > 0 ? "Flagged: " + Plural(summary.flagged, "file", "files") + "\n"
                              : std::string("Flagged: none\n");
  return text;
}

std::string FormatSummaryJson(const ScanSummary& summary, int exitStatus) {
  JsonObjectText value;
  value.String("type", "summary");
  value.Number("files", summary.files);
  value.Number("scanned", summary.scanned);
  value.Number("unreadable", summary.unreadable);
  value.Number("noResult", summary.noResult);
  value.Number("notScanned", summary.stopped);
  value.Number("skipped", summary.skipped);
  value.Number("excluded", summary.excluded);
  value.Number("unanswered", summary.unanswered);
  value.Number("flagged", summary.flagged);
  value.Bool("nothingAnswered", NothingAnswered(summary));
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.3f", summary.seconds);
  value.Raw("seconds", seconds);
  value.Integer("exit", exitStatus);
  JsonObjectText engines;
  for (int e = 0; e < kEngineCount; ++e) {
    JsonObjectText engine;
    engine.String("state", EngineStateWord(summary.engines[e].state));
    if (summary.engines[e].state == EngineState::kAbsent) engine.String("missing", ToUtf8(summary.engines[e].missingFile));
    if (summary.engines[e].state == EngineState::kActive) {
      JsonObjectText counts;
      for (int slot : kSlotOrder) {
        if (summary.counts[e][slot] > 0) counts.Number(kSlotWords[slot], summary.counts[e][slot]);
      }
      engine.Object("counts", counts);
      engine.Number("failed", summary.failed[e]);
    }
    engines.Object(Engine(e).key, engine);
  }
  value.Object("engines", engines);
  std::string errors = "[";
  for (size_t i = 0; i < summary.errors.size(); ++i) errors += (i ? "," : "") + JsonQuoted(summary.errors[i]);
  value.Raw("errors", errors + "]");
  return value.Text() + "\n";
}

}  // namespace Scan
}  // namespace Vx
