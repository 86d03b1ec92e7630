/*
 * Holds the fixed table of scan engines with the files each needs, and turns engine states and
 * verdict codes into words, flags and counter slots. Table lookups take a row index that is not
 * range-checked, so callers must stay below kEngineCount.
 */
#include "tools/scan/engine_table.h"

#include <windows.h>

#include "hub/engine_files.h"
#include "hub/scan_item.h"
#include "tools/scan/win_text.h"

namespace Vx {
namespace Scan {
namespace {

const EngineInfo kEngines[kEngineCount] = {
    {"nd", "Own cloud", ENGINE_ND, {kNubrelFileName, nullptr}},
    {"qm", "Tencent", ENGINE_QM, {kQmEngineFileName, nullptr}},
    // The 360 engine also refuses to start without its companion library.
    {"qh", "360", ENGINE_QH, {kQhSdkFileName, kQhCompanionFileName}},
};

}  // namespace

const EngineInfo& Engine(int index) { return kEngines[index]; }

// A value outside the enumeration falls through the switch and reads as "off".
const char* EngineStateWord(EngineState state) {
  switch (state) {
    case EngineState::kOff:
      return "off";
    case EngineState::kAbsent:
      return "absent";
    case EngineState::kActive:
      return "active";
  }
  return "off";
}

std::string VerdictWord(uint32_t verdict) {
  const char* word = VerdictCodeWord(verdict);
  return word ? word : "code " + std::to_string(verdict);
}

bool IsFlagged(uint32_t verdict) { return verdict == kVerdictSuspicious || verdict == kVerdictMalicious; }

// Codes 0 to 6 keep their own slot and all larger ones share slot 7, so counters need eight
// elements.
int VerdictSlot(uint32_t verdict) { return verdict <= 6 ? static_cast<int>(verdict) : 7; }

// Returns the first missing file's name, or an empty string when all are present. `directory` must
// end with a separator, since the name is appended directly.
std::wstring MissingEngineFile(const std::wstring& directory, int engine) {
  for (const wchar_t* file : kEngines[engine].files) {
    if (!file) break;
    const std::wstring path = ExtendedPath(directory + file);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return file;
  }
  return std::wstring();
}

}  // namespace Scan
}  // namespace Vx
