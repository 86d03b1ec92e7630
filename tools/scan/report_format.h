// Renders the scan's results for a person (an aligned table and a summary in words) or for a
// program (one JSON object per line: one per file, then one summary). Pure functions: they build
// UTF-8 text and write nothing; safe on any thread.
//
//   out.Write(FormatTable(records, summary.engines));
//   out.Write(FormatSummaryText(summary));
//
// Paths and threat names come from outside the process (the file system, the engines): the table
// shows their control characters as '?', so a name can never steer the person's terminal; JSON
// escapes them.
#pragma once

#include <string>
#include <vector>

#include "tools/scan/scan_record.h"

namespace Vx {
namespace Scan {

// `text` with C0 and C1 control characters and DEL replaced by '?'.
std::wstring Printable(const std::wstring& text);

// The header line and one line per record, columns aligned: the engines' cells, then the path.
// Nothing at all when no record has a line (stopped ones have none).
std::string FormatTable(const std::vector<FileRecord>& records, const EngineColumn engines[kEngineCount]);

// One JSON object and a line break, its keys in this order:
//   {"type":"file","path":...,"status":"scanned","size":68,"md5":"44d8...","flagged":true,
//    "engines":{"nd":{"state":"active","verdict":6,"word":"malicious","name":"..."},
//               "qm":{"state":"absent","missing":"QmScan.dll"},"qh":{"state":"off"}}}
// An unreadable file has "status":"unreadable", "error" (words) and "code" (the Win32 error); a
// file without result "status":"no result" and "error"; a skipped one "status":"skipped" and
// "reason". An engine whose lookup failed for the file's batch is {"state":"failed","error":...}.
std::string FormatJsonLine(const FileRecord& record, const EngineColumn engines[kEngineCount]);

// Lines of words: counts of files, verdicts per engine, engines absent or off, errors, time.
std::string FormatSummaryText(const ScanSummary& summary);

// {"type":"summary",...} and a line break, with the same figures and the exit status.
std::string FormatSummaryJson(const ScanSummary& summary, int exitStatus);

}  // namespace Scan
}  // namespace Vx
