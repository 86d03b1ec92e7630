#include "tools/scan/report_format.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>

#include "tools/scan/file_digest.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

const char* StatusWord(FileStatus status) {
  switch (status) {
    case FileStatus::kScanned:
      return "scanned";
    case FileStatus::kUnreadable:
      return "unreadable";
    case FileStatus::kNoResult:
      return "no result";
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
  std::wstring cell = FromUtf8(VerdictWord(answer.verdict));
  if (!answer.threatName.empty()) cell += L"  " + Printable(answer.threatName);
  return cell;
}

// The text that stands across all engine columns for a file without verdicts.
std::wstring SpanningCell(const FileRecord& record) {
  if (record.status == FileStatus::kUnreadable) return L"not read: " + FromUtf8(ErrorText(record.error));
  return L"no result: " + FromUtf8(record.problem);
}

void Pad(std::wstring* line, const std::wstring& cell, size_t width) {
  *line += cell;
  if (cell.size() < width) line->append(width - cell.size(), L' ');
}

std::string WriteJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  builder["precision"] = 3;
  builder["precisionType"] = "decimal";
  return Json::writeString(builder, value) + "\n";
}

Json::Value EngineJson(const FileRecord& record, const EngineColumn& column, int engine) {
  Json::Value value(Json::objectValue);
  value["state"] = EngineStateWord(column.state);
  if (column.state == EngineState::kAbsent) value["missing"] = ToUtf8(column.missingFile);
  if (column.state == EngineState::kActive) {
    const EngineAnswer& answer = record.answers[engine];
    value["verdict"] = answer.verdict;
    value["word"] = VerdictWord(answer.verdict);
    value["name"] = ToUtf8(answer.threatName);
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
    std::wstring line;
    if (record.status == FileStatus::kScanned) {
      for (int e = 0; e < kEngineCount; ++e) Pad(&line, EngineCell(record, engines[e], e), widths[e] + kGap);
    } else {
      std::wstring span = SpanningCell(record);
      Pad(&line, Printable(span), engineArea);
      if (span.size() >= engineArea) line += L"  ";
    }
    line += Printable(record.path);
    line += L"\n";
    text += line;
  }
  return ToUtf8(text);
}

std::string FormatJsonLine(const FileRecord& record, const EngineColumn engines[kEngineCount]) {
  Json::Value value(Json::objectValue);
  value["type"] = "file";
  value["path"] = ToUtf8(record.path);
  value["status"] = StatusWord(record.status);
  value["size"] = Json::UInt64(record.size);
  if (record.hasDigest) value["md5"] = DigestToHex(record.digest);
  if (record.status == FileStatus::kUnreadable) {
    value["error"] = ErrorText(record.error);
    value["code"] = Json::UInt(record.error);
  } else if (record.status == FileStatus::kNoResult) {
    value["error"] = record.problem;
  }
  if (record.status == FileStatus::kScanned) {
    bool flagged = false;
    Json::Value engineValues(Json::objectValue);
    for (int e = 0; e < kEngineCount; ++e) {
      engineValues[Engine(e).key] = EngineJson(record, engines[e], e);
      if (engines[e].state == EngineState::kActive) flagged = flagged || IsFlagged(record.answers[e].verdict);
    }
    value["flagged"] = flagged;
    value["engines"] = engineValues;
  }
  return WriteJson(value);
}

std::string FormatSummaryText(const ScanSummary& summary) {
  std::string text;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.2f s", summary.seconds);
  text += "Files: " + std::to_string(summary.files) + " listed, " + std::to_string(summary.scanned) +
          " scanned, " + std::to_string(summary.unreadable) + " not read, " +
          std::to_string(summary.noResult) + " without result; time " + seconds + "\n";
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
      line += counts.empty() ? "no files" : counts;
    }
    text += line + "\n";
  }
  if (summary.unanswered > 0) {
    text += Plural(summary.unanswered, "file", "files") + " left without an answer by some engine\n";
  }
  if (NothingAnswered(summary)) {
    text += "Note: no engine gave a verdict for any file. When that is unexpected, every engine's "
            "lookup may have failed (a cloud server out of reach, for instance): the host reports "
            "such a batch as \"no verdict\".\n";
  }
  for (const std::string& error : summary.errors) text += "Error: " + error + "\n";
  text += summary.flagged > 0 ? "Flagged: " + Plural(summary.flagged, "file", "files") + "\n"
                              : std::string("Flagged: none\n");
  return text;
}

std::string FormatSummaryJson(const ScanSummary& summary, int exitStatus) {
  Json::Value value(Json::objectValue);
  value["type"] = "summary";
  value["files"] = summary.files;
  value["scanned"] = summary.scanned;
  value["unreadable"] = summary.unreadable;
  value["noResult"] = summary.noResult;
  value["unanswered"] = summary.unanswered;
  value["flagged"] = summary.flagged;
  value["nothingAnswered"] = NothingAnswered(summary);
  value["seconds"] = summary.seconds;
  value["exit"] = exitStatus;
  Json::Value engines(Json::objectValue);
  for (int e = 0; e < kEngineCount; ++e) {
    Json::Value engine(Json::objectValue);
    engine["state"] = EngineStateWord(summary.engines[e].state);
    if (summary.engines[e].state == EngineState::kAbsent) engine["missing"] = ToUtf8(summary.engines[e].missingFile);
    if (summary.engines[e].state == EngineState::kActive) {
      Json::Value counts(Json::objectValue);
      for (int slot : kSlotOrder) {
        if (summary.counts[e][slot] > 0) counts[kSlotWords[slot]] = summary.counts[e][slot];
      }
      engine["counts"] = counts;
    }
    engines[Engine(e).key] = engine;
  }
  value["engines"] = engines;
  Json::Value errors(Json::arrayValue);
  for (const std::string& error : summary.errors) errors.append(error);
  value["errors"] = errors;
  return WriteJson(value);
}

}  // namespace Scan
}  // namespace Vx
