/*
 * Each FileRecord becomes a table row or a JSON line and a ScanSummary the closing text or JSON
 * object, built from the arguments with no state kept between calls. A path goes through
 * ShownPath, which picks its Windows or Linux form, then through TerminalPath for the table or
 * PathJson for JSON. FormatTable needs all records at once, because it measures the cells of every
 * scanned file before it draws the first row; FormatJsonLine needs just one. The table is put
 * together in UTF-16 and turned into UTF-8 at the end, so its widths count wchar_t units.
 */
#include "tools/scan/report_format.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "tools/scan/file_digest.h"
#include "tools/scan/json_text.h"
#include "tools/scan/linux_files.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

const char kLookupFailedText[] =
    "the engine's lookup failed for this file's batch (the test file sent with it came back without a verdict)";

// A path as the stream shows it: the Linux path's bytes under --unix-paths, else the Windows path.
struct ShownPath {
  // Both pointers borrow strings of the FileRecord given to PathOf or FirstPathOf, so a ShownPath
  // must not outlive that record.
  const std::wstring* windows;
  const std::string* linux;  // empty when there is none
  bool showLinux;
  // Under --unix-paths a record without a Linux path still falls back to its Windows path.
  bool Linux() const { return showLinux && !linux->empty(); }
};

ShownPath PathOf(const FileRecord& record) { return {&record.path, &record.linuxPath, record.showLinux}; }
ShownPath FirstPathOf(const FileRecord& record) {
  return {&record.firstPath, &record.firstLinuxPath, record.showLinux};
}

// Valid UTF-8 of the path; the bytes of a Linux name that are not UTF-8 become U+FFFD here.
std::string PathText(const ShownPath& path) {
  if (!path.Linux()) return ToUtf8(*path.windows);
  if (IsUtf8(*path.linux)) return *path.linux;
  // Lossy: two names that differ only in a bad byte can give the same text, which is why PathJson
  // adds the bytes beside it.
  return ToUtf8(FromUtf8(*path.linux));
}

bool NeedsEscape(uint32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ||
         // Marks that reorder the text around them on the terminal.
         c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendCodePoint(std::wstring* out, uint32_t c) {
  if (c >= 0x10000) {
    // Splits the 20 bits left after the subtraction into a surrogate pair: U+1F600 leaves 0xF600,
    // whose upper ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    c -= 0x10000;
    *out += static_cast<wchar_t>(0xD800 + (c >> 10));
    *out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  } else {
    *out += static_cast<wchar_t>(c);
  }
}

// Short named escapes come first, then two hex digits for other ASCII controls and four for the
// rest, all of which lie below 0x10000. `escapeBackslash` is true for Linux paths, where a
// backslash is part of a name and must differ from one that starts an escape, and false for
// Windows text, whose separators would otherwise double.
void AppendEscaped(std::wstring* out, uint32_t c, bool escapeBackslash) {
  wchar_t escaped[16];
  switch (c) {
    case L'\\':
      *out += escapeBackslash ? L"\\\\" : L"\\";
      return;
    case L'\n': *out += L"\\n"; return;
    case L'\r': *out += L"\\r"; return;
    case L'\t': *out += L"\\t"; return;
    case 0x1B: *out += L"\\e"; return;
    default: break;
  }
  if (!NeedsEscape(c)) {
    AppendCodePoint(out, c);
  } else if (c < 0x80) {
    swprintf(escaped, 16, L"\\x%02x", c);
    *out += escaped;
  } else {
    swprintf(escaped, 16, L"\\u%04x", c);
    *out += escaped;
  }
}

// The path for the terminal: the characters that would move it, escaped. A Linux path shows
// its backslashes doubled and each byte that is not UTF-8 as \xNN, so no two paths look alike.
std::wstring TerminalPath(const ShownPath& path) {
  if (!path.Linux()) return Printable(*path.windows);
  std::wstring out;
  const std::string& bytes = *path.linux;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte's top bits tell the sequence length: 0xC3 starts with 110, so two bytes. A
    // continuation byte such as 0x85, or anything from 0xF8 up, gives 0 and is never decoded.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    uint32_t c = 0;
    // The bounds test stands before the call so that a sequence cut off by the end of the name is
    // not read past it. The strict conversion then rejects what the lead byte alone cannot show,
    // such as a missing continuation byte.
    bool valid = length > 0 && i + length <= bytes.size() &&
                 ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + i, static_cast<int>(length),
                                       nullptr, 0) > 0;
    if (valid) {
      wchar_t units[2] = {};
      const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data() + i, static_cast<int>(length), units, 2);
      // Two units are a surrogate pair, joined back into one code point: 0xD83D and 0xDE00 give
      // 0x1F600.
      c = n == 2 ? 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00) : units[0];
      AppendEscaped(&out, c, true);
      i += length;
    } else {
      wchar_t escaped[8];
      swprintf(escaped, 8, L"\\x%02x", lead);
      out += escaped;
      // Only one byte is given up, so decoding resumes at the next: C3 28 gives "\xc3(" and keeps
      // the bracket.
      ++i;
    }
  }
  return out;
}

// Base64 of a path's bytes, for the JSON lines of Linux paths that are not UTF-8.
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Takes whole groups of three bytes. The test adds to i because size() - 2 would wrap around for
  // names shorter than two bytes. One or two bytes may remain for the branches below.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // The missing third byte counts as zero and shows as '=': the bytes 2F FF make 0x2FFF00, whose
    // six-bit groups 11, 63 and 60 give "L/8=".
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// `key` with the path's text, and `bytesKey` with the Linux path's bytes when the text cannot carry
// them: bytes that are not UTF-8 (in either form), or in the Windows form a backslash in a name.
void PathJson(JsonObjectText* value, const char* key, const char* bytesKey, const ShownPath& path) {
  value->String(key, PathText(path));
  const std::string& linux = *path.linux;
  if (linux.empty()) return;
  if (!IsUtf8(linux) || (!path.Linux() && linux.find('\\') != std::string::npos)) {
    value->String(bytesKey, Base64(linux));
  }
}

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

// The state is settled before the answer is read, so an engine that is off or absent shows no
// verdict, whatever its answer holds. FormatTable calls this once to measure and once to draw, so
// both calls must give the same text.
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
  // Stopped records would land here too, but FormatTable skips them first. The text is returned
  // unescaped; FormatTable puts it through Printable.
  return L"no result: " + FromUtf8(record.problem);
}

// Pads but never cuts: a cell at or over `width` stays whole and pushes what follows to the right.
void Pad(std::wstring* line, const std::wstring& cell, size_t width) {
  *line += cell;
  if (cell.size() < width) line->append(width - cell.size(), L' ');
}

// Per file and engine: {"state":"active","verdict":6,"word":"malicious","name":"..."}, or
// {"state":"absent","missing":"QmScan.dll"}, {"state":"off"}, {"state":"failed","error":"..."}.
JsonObjectText EngineJson(const FileRecord& record, const EngineColumn& column, int engine) {
  JsonObjectText value;
  const EngineAnswer& answer = record.answers[engine];
  // A failed lookup still belongs to an active engine, so it is tested first and returns early;
  // otherwise the object would say "active" and carry a verdict for a lookup that failed.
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

// Slots 0 to 6 are the codes themselves; the last one holds every code above them.
std::string SlotWord(int slot) { return slot < kVerdictSlots - 1 ? VerdictWord(slot) : "other codes"; }
// Order in which the counts are told: the findings first.
const int kSlotOrder[kVerdictSlots] = {6, 5, 4, 3, 1, 0, 2, 7};

std::string Plural(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::wstring Printable(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  // Goes unit by unit: surrogate halves match none of the escaped ranges, so a pair passes through
  // unchanged.
  for (wchar_t c : text) AppendEscaped(&out, c, false);
  return out;
}

std::string FormatTable(const std::vector<FileRecord>& records, const EngineColumn engines[kEngineCount]) {
  // No line to show (nothing flagged under -i, say): no header either.
  if (std::all_of(records.begin(), records.end(),
                  [](const FileRecord& record) { return record.status == FileStatus::kStopped; })) {
    // std::all_of is also true for an empty range, so an empty record list ends here as well.
    return std::string();
  }
  size_t widths[kEngineCount];
  for (int e = 0; e < kEngineCount; ++e) widths[e] = std::string(Engine(e).title).size();
  for (const FileRecord& record : records) {
    // Files without verdicts do not widen the columns; their text spans the whole engine area
    // instead.
    if (record.status != FileStatus::kScanned) continue;
    for (int e = 0; e < kEngineCount; ++e) {
      widths[e] = std::max(widths[e], EngineCell(record, engines[e], e).size());
    }
  }
  const size_t kGap = 3;
  size_t engineArea = 0;
  // Each column brings its gap along: widths 9 and 6 would make an area of 12 + 9 = 21 characters,
  // after which the "File" heading and the paths start.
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
    line += TerminalPath(PathOf(record));
    if (record.sameFile) line += L"  (same file as " + TerminalPath(FirstPathOf(record)) + L")";
    line += L"\n";
    text += line;
  }
  return ToUtf8(text);
}

std::string FormatJsonLine(const FileRecord& record, const EngineColumn engines[kEngineCount]) {
  JsonObjectText value;
  value.String("type", "file");
  PathJson(&value, "path", "linuxPathBytes", PathOf(record));
  if (record.sameFile) PathJson(&value, "sameAs", "sameAsLinuxPathBytes", FirstPathOf(record));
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
    // Found in the same loop that builds the engine objects, which are held back in engineValues
    // so that "flagged" can be written before them.
    bool flagged = false;
    JsonObjectText engineValues;
    for (int e = 0; e < kEngineCount; ++e) {
      engineValues.Object(Engine(e).key, EngineJson(record, engines[e], e));
      const EngineAnswer& answer = record.answers[e];
      // Engines that are off, absent or failed have no say here; when none answered, the line
      // carries "flagged":false.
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
  // The first four counts and the time are always told; the others appear only when they are not
  // zero.
  text += "Files: " + std::to_string(summary.files) + " listed, " + std::to_string(summary.scanned) +
          " scanned, " + std::to_string(summary.unreadable) + " not read, " +
          std::to_string(summary.noResult) + " without result" +
          (summary.stopped ? ", " + std::to_string(summary.stopped) + " not scanned (stopped)" : std::string()) +
          (summary.skipped ? ", " + std::to_string(summary.skipped) + " skipped (too large, or links to folders)"
                           : std::string()) +
          (summary.excluded ? ", " + std::to_string(summary.excluded) + " excluded" : std::string()) +
          (summary.sameFile ? ", " + std::to_string(summary.sameFile) + " second names of files listed before"
                            : std::string()) +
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
      // kSlotOrder has to name each slot exactly once: one left out would vanish from both
      // summaries, one repeated would be told twice. With 2 in slot 6, 9 in slot 7 and one failed
      // file, the line ends in "2 malicious, 9 other codes, lookup failed for 1 file".
      for (int slot : kSlotOrder) {
        const uint32_t n = summary.counts[e][slot];
        if (n == 0) continue;
        if (!counts.empty()) counts += ", ";
        counts += std::to_string(n) + " " + SlotWord(slot);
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
  // These totals are written even when zero, unlike in FormatSummaryText, so a program finds the
  // same keys in each summary.
  value.Number("files", summary.files);
  value.Number("scanned", summary.scanned);
  value.Number("unreadable", summary.unreadable);
  value.Number("noResult", summary.noResult);
  value.Number("notScanned", summary.stopped);
  value.Number("skipped", summary.skipped);
  value.Number("excluded", summary.excluded);
  value.Number("sameFile", summary.sameFile);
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
        // Zero slots are left out, so "counts" is an empty object for an engine without verdicts,
        // while "failed" is written even at zero.
        if (summary.counts[e][slot] > 0) counts.Number(SlotWord(slot).c_str(), summary.counts[e][slot]);
      }
      engine.Object("counts", counts);
      engine.Number("failed", summary.failed[e]);
    }
    engines.Object(Engine(e).key, engine);
  }
  value.Object("engines", engines);
  std::string errors = "[";
  // Commas go before each element but the first, and an empty error list gives "[]".
  for (size_t i = 0; i < summary.errors.size(); ++i) errors += (i ? "," : "") + JsonQuoted(summary.errors[i]);
  value.Raw("errors", errors + "]");
  return value.Text() + "\n";
}

}  // namespace Scan
}  // namespace Vx
