// A stand-in for the cloud lookup client Nubrel.dll, for tests of the engine hub: the exports and
// the interface slot order of the real library, with answers that each test scripts (see
// stand_in_script.h). Built twice: with DestroyObject, and without it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/nd_cloud_contract.h"
#include "foundation/scoped_handle.h"
#include "testing/stand_in_nubrel/stand_in_script.h"
#include "testing/test_support/file_contents.h"
#include "testing/test_support/hex_text.h"
#include "testing/test_support/program_folder.h"

namespace {

// The script and journal sit beside this module, so their paths come from its handle rather than
// the program's.
HMODULE g_module = nullptr;
CRITICAL_SECTION g_logLock;
constexpr DWORD kBlockLimitMs = 60000;  // a hub that never cancels fails its test instead of hanging

// Splitting at newlines leaves a carriage return behind, so it is stripped before the test for
// empty; a line of "\r" alone is dropped too.
std::vector<std::string> ReadScript() {
  std::vector<std::string> lines;
  std::istringstream stream(
      Vx::Testing::FileContents(Vx::Testing::ModuleFolder(g_module) + Vx::Testing::Nd::kScriptFileName));
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Matches the whole line or the directive followed by a space: "query fail" matches "query fail
// now" but not "query failed".
bool ScriptHas(const std::vector<std::string>& script, const std::string& directive) {
  for (const std::string& line : script) {
    if (line == directive || line.rfind(directive + " ", 0) == 0) return true;
  }
  return false;
}

// Opens and closes the journal for every line, so a reader sees each event as soon as it is
// logged, and a deleted journal is created again by the next one. The lock keeps this module's
// threads from writing at once.
void Log(const std::string& line) {
  ::EnterCriticalSection(&g_logLock);
  Vx::VxUniqueFile file(::CreateFileW((Vx::Testing::ModuleFolder(g_module) + Vx::Testing::Nd::kLogFileName).c_str(),
                                      FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, 0, nullptr));
  if (file.IsValid()) {
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  ::LeaveCriticalSection(&g_logLock);
}

bool AllZero(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

class StandInCloudQuery final : public Vx::INdCloudQuery {
 public:
  // Auto-reset and initially unset: one signal releases one wait and is used up by it.
  StandInCloudQuery() : cancelEvent_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  bool Initialize() override {
    Log("initialize");
    return !ScriptHas(ReadScript(), "initialize fail");
  }

  bool Reserved(uint32_t, uint32_t, uint32_t) override {
    Log("reserved");
    return false;
  }

  // The record's published layout, written out here rather than taken from the hub's struct, so
  // that a hub laying its records out differently fails its tests against this stand-in.
  static constexpr size_t kRecordBytes = 105;
  // The offsets follow from the field sizes: four 32-bit words fill bytes 0 to 15, the digest 16
  // to 31, the verdict 32, the 32 two-byte name units 33 to 96 and the reserved bytes 97 to 104,
  // which makes 105.
  static constexpr size_t kDigestAt = 16;
  static constexpr size_t kVerdictAt = 32;
  static constexpr size_t kNameAt = 33;
  static constexpr size_t kReservedAt = 97;

  bool Query(Vx::NdCloudQueryItem* items, uint32_t count) override {
    Log("query " + std::to_string(count));
    // The records are packed at a stride of 105 bytes: every field is read as bytes.
    uint8_t* base = reinterpret_cast<uint8_t*>(items);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* record = base + size_t{i} * kRecordBytes;
      // Copied out because record 1 starts at byte 105, which is not aligned for a uint32_t.
      uint32_t words[4];
      std::memcpy(words, record, sizeof(words));
      std::ostringstream line;
      line << "record " << i << ' ' << words[0] << ' ' << words[1] << ' ' << words[2] << ' ' << words[3]
           << ' ' << Vx::Testing::HexText(record + kDigestAt, 16) << ' '
           << unsigned{record[kVerdictAt]} << ' '
           << AllZero(record + kNameAt, 64) << ' '
           << AllZero(record + kReservedAt, 8);
      Log(line.str());
    }

    // Read after the records are journalled, so a query told to fail or block still leaves its
    // record lines. Blocking is looked for first and wins over "query fail".
    const std::vector<std::string> script = ReadScript();
    for (const std::string& directive : script) {
      if (directive.rfind("query block", 0) != 0) continue;
      ::ResetEvent(cancelEvent_.Get());
      // The directive and its space take 12 characters, so "query block Ready" gives "Ready"; with
      // nothing after them no event is signalled.
      const std::string eventName = directive.size() > 12 ? directive.substr(12) : std::string();
      if (!eventName.empty()) {
        Vx::VxUniqueHandle blocked(::OpenEventA(EVENT_MODIFY_STATE, FALSE, eventName.c_str()));
        if (blocked.IsValid()) ::SetEvent(blocked.Get());
      }
      ::WaitForSingleObject(cancelEvent_.Get(), kBlockLimitMs);
      Log("unblocked");
      return false;
    }
    if (ScriptHas(script, "query fail")) return false;

    for (const std::string& directive : script) {
      std::istringstream words(directive);
      std::string keyword, hex;
      unsigned verdict = 0;
      // Other directives drop out here: "create fail" has no number to read as a verdict, and a
      // line that does parse must still begin with "answer".
      if (!(words >> keyword >> hex >> verdict) || keyword != "answer") continue;
      std::string name;
      std::getline(words, name);
      if (!name.empty() && name[0] == ' ') name.erase(0, 1);
      // There is no early exit: all records with this digest get the answer, and a later answer
      // line for the same digest overwrites an earlier one.
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* record = base + size_t{i} * kRecordBytes;
        if (Vx::Testing::HexText(record + kDigestAt, 16) != hex) continue;
        record[kVerdictAt] = static_cast<uint8_t>(verdict);
        // Zero-filled, so a name of 3 characters is followed by 29 zero units, which also clear a
        // longer name from an earlier answer.
        wchar_t units[32] = {};
        for (size_t c = 0; c < name.size() && c < 32; ++c) units[c] = static_cast<unsigned char>(name[c]);
        std::memcpy(record + kNameAt, units, sizeof(units));
      }
    }
    return true;
  }

  void Cancel() override {
    Log("cancel");
    ::SetEvent(cancelEvent_.Get());
  }

  void Uninitialize() override {
    Log("uninitialize");
    ::SetEvent(cancelEvent_.Get());
  }

 private:
  Vx::VxUniqueHandle cancelEvent_;  // wakes a blocked Query
};

}  // namespace

extern "C" {

bool CreateObject(Vx::INdCloudQuery** out) {
  Log("create");
  if (!out) return false;
  const std::vector<std::string> script = ReadScript();
  if (ScriptHas(script, "create fail")) return false;
  if (ScriptHas(script, "create null")) {
    *out = nullptr;
    return true;
  }
  *out = new StandInCloudQuery();
  return true;
}

#ifndef VX_STAND_IN_WITHOUT_DESTROY
// Deletes in the module that allocated the object, so both ends use the same runtime. A null
// pointer is journalled and then ignored by delete.
void DestroyObject(Vx::INdCloudQuery* object) {
  Log("destroy");
  delete object;
}
#endif

}  // extern "C"

// Attach runs before a caller can reach the exports, so the module handle and the lock are ready
// for the first Log call.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    ::InitializeCriticalSection(&g_logLock);
  } else if (reason == DLL_PROCESS_DETACH) {
    ::DeleteCriticalSection(&g_logLock);
  }
  return TRUE;
}
