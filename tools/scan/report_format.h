// Renders the scan's results for a person (an aligned table and a summary in words) or for a
// program (one JSON object per line: one per file, then one summary). Pure functions: they build
// UTF-8 text and write nothing; safe on any thread.
//
//   out.Write(FormatTable(records, summary.engines));
//   out.Write(FormatSummaryText(summary));
//
// Paths and threat names come from outside the process (the file system, the engines): the table
// shows the characters that would move or reorder the person's terminal as escapes ("\n", "\e",
// "\x07", "\u202e"); JSON escapes them as JSON does. A path is shown in one syntax per stream: the
// Linux path when the record has one (--unix-paths), else the Windows path. A Linux path whose bytes
// are not UTF-8 is shown in the table with each such byte as "\xNN" (a Linux path always shows its
// backslashes doubled); in JSON "path" is the text with U+FFFD for each such byte and
// "linuxPathBytes" the Linux path's bytes in base64, in either syntax (and in the Windows form also
// for a Linux name that holds a backslash, which no Windows path can spell), so no two files share a
// printed path.
#pragma once

#include <string>
#include <vector>

#include "tools/scan/scan_record.h"

namespace Vx {
namespace Scan {

// `text` with C0 and C1 control characters, DEL and the marks that reorder text shown as escapes.
std::wstring Printable(const std::wstring& text);

// The header line and one line per record, columns aligned: the engines' cells, then the path.
// Nothing at all when no record has a line (stopped ones have none).
std::string FormatTable(const std::vector<FileRecord>& records, const EngineColumn engines[kEngineCount]);

// One JSON object and a line break, its keys in this order:
//   {"type":"file","path":...,"status":"scanned","size":68,"md5":"44d8...","flagged":true,
//    "engines":{"nd":{"state":"active","verdict":6,"word":"malicious","name":"..."},
//               "qm":{"state":"absent","missing":"QmScan.dll"},"qh":{"state":"off"}}}
// A second name of a file listed before has "sameAs" (and "sameAsLinuxPathBytes") after
// "path", and that file's status and verdicts. An unreadable file has "status":"unreadable",
// "error" (words) and "code" (the Win32 error); a
// file without result "status":"no result" and "error"; a skipped one "status":"skipped" and
// "reason". An engine whose lookup failed for the file's batch is {"state":"failed","error":...}.
std::string FormatJsonLine(const FileRecord& record, const EngineColumn engines[kEngineCount]);

// Lines of words: counts of files, verdicts per engine, engines absent or off, errors, time.
std::string FormatSummaryText(const ScanSummary& summary);

// {"type":"summary",...} and a line break, with the same figures and the exit status.
std::string FormatSummaryJson(const ScanSummary& summary, int exitStatus);

}  // namespace Scan
}  // namespace Vx
