// The three verdict engines as the scan command shows them: their keys on the command line, their
// column titles, their selection bits and the library files that the engine hub looks for beside
// itself. Also the words for the verdict codes. Constant data; safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Vx {
namespace Scan {

constexpr int kEngineCount = 3;

struct EngineInfo {
  const char* key;             // "nd", "qm", "qh": command line and JSON
  const char* title;           // column title
  uint32_t bit;                // engine-selection bit of the channel header
  const wchar_t* files[2];     // libraries the engine needs beside the hub (null-terminated list)
};

// In column order: own cloud, Tencent, 360.
const EngineInfo& Engine(int index);

// How an engine takes part in a scan.
enum class EngineState {
  kOff,     // not selected by the person
  kAbsent,  // selected, but a library it needs is not beside the hub
  kActive,  // selected and present: its verdicts are shown
};

const char* EngineStateWord(EngineState state);

// Words for the verdict codes of the result records: 0 "no answer", 1 "no verdict", 3 "clean",
// 4 "grey", 5 "suspicious", 6 "malicious"; any other code (a peer's fault) "code N".
std::string VerdictWord(uint32_t verdict);

// A file counts as found by an engine at the two upper levels.
bool IsFlagged(uint32_t verdict);

// Index into per-verdict counters: the code for 0..6, 7 for anything else.
constexpr int kVerdictSlots = 8;
int VerdictSlot(uint32_t verdict);

// The first file of `engine` missing from `directory` (which ends with a separator or is empty);
// empty when all are present.
std::wstring MissingEngineFile(const std::wstring& directory, int engine);

}  // namespace Scan
}  // namespace Vx
