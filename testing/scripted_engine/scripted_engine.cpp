// The scripted stand-in of the engine hub: the hub's exports (cdecl, undecorated names) over the
// script block of engine_script.h. Built twice: with every export, and without CancelQuery.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "foundation/scoped_handle.h"
#include "testing/scripted_engine/engine_script.h"

namespace {

using Vx::ScanItem;
using namespace Vx::Testing;

struct ScriptView {
  Vx::VxUniqueHandle mapping;
  Vx::VxUniqueView view;
  Vx::VxUniqueHandle entered;
  Vx::VxUniqueHandle release;
  EngineScript* script = nullptr;  // weak, into view
};

ScriptView g_script;  // opened on the first InitQuery, kept until the library is unloaded
int g_context;        // the handle InitQuery gives out points here

// Opens the block on first success and returns the cached pointer from then on. After a failure
// script stays null, so the next call tries again from the environment variable.
EngineScript* Script() {
  if (g_script.script) return g_script.script;
  wchar_t name[200];
  const DWORD n = ::GetEnvironmentVariableW(kEngineScriptVariable, name, 200);
  // A result of 200 or more is the size needed, not a copied length, so name would hold no usable
  // text.
  if (n == 0 || n >= 200) return nullptr;
  g_script.mapping.Reset(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name));
  if (!g_script.mapping.IsValid()) return nullptr;
  g_script.view.Reset(::MapViewOfFile(g_script.mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(EngineScript)));
  if (!g_script.view.IsValid()) return nullptr;
  EngineScript* script = static_cast<EngineScript*>(g_script.view.Get());
  if (script->magic != kEngineScriptMagic) return nullptr;
  const std::wstring base(name);
  // Each event is opened with just the right it needs: entered is only set here, release is only
  // waited for.
  g_script.entered.Reset(::OpenEventW(EVENT_MODIFY_STATE, FALSE, (base + L"-entered").c_str()));
  g_script.release.Reset(::OpenEventW(SYNCHRONIZE, FALSE, (base + L"-release").c_str()));
  g_script.script = script;
  return script;
}

// Formats into a zeroed local buffer and copies all of it, so no characters of an earlier name
// remain in the field. Format "T%u" with userData0 7 gives "T7"; an empty format clears the field.
void WriteName(const wchar_t* format, uint32_t userData0, wchar_t* field) {
  wchar_t text[Vx::kThreatNameChars] = {};
  // One element longer than the script's field, so a format that fills the field completely is
  // still terminated.
  wchar_t pattern[Vx::kThreatNameChars + 1] = {};
  std::memcpy(pattern, format, Vx::kThreatNameChars * sizeof(wchar_t));
  if (pattern[0]) swprintf(text, Vx::kThreatNameChars, pattern, userData0);
  std::memcpy(field, text, sizeof(text));
}

}  // namespace

#ifdef VX_SCRIPTED_ENGINE_WITH_COMPANION
// The build that links a companion library of its own by name, as vendor libraries do.
extern "C" __declspec(dllimport) int TrustCompanionValue();
#endif

extern "C" {

__declspec(dllexport) bool InitQuery(void** outHandle, uint32_t engineFlags) {
  if (!outHandle) return false;
#ifdef VX_SCRIPTED_ENGINE_WITH_COMPANION
  if (TrustCompanionValue() != 0xC0DE) return false;
#endif
  EngineScript* script = Script();
  if (script) {
    script->hostProcessId = ::GetCurrentProcessId();
    script->initCalls++;
    script->initFlags = engineFlags;
    if (script->initMode == kInitLeaveHandleNull) return true;
  }
  *outHandle = &g_context;
  return true;
}

__declspec(dllexport) void UninitQuery(void* handle) {
  if (!handle) return;
  if (EngineScript* script = Script()) script->uninitCalls++;
}

__declspec(dllexport) bool Query(void* handle, ScanItem* items, uint32_t count) {
  if (!handle || !items || count == 0) return false;
  EngineScript* script = Script();
  if (!script) return true;
  const uint32_t call = script->queryCalls++;
  if (call < kRecordedQueries) script->queryCounts[call] = count;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = script->itemsSeen++;
    if (slot < kRecordedItems) std::memcpy(&script->items[slot], &items[i], sizeof(ScanItem));
  }
  if (script->queryMode == kQueryBlock) {
    ::SetEvent(g_script.entered.Get());
    ::WaitForSingleObject(g_script.release.Get(), script->blockLimitMs);
  }
  for (uint32_t i = 0; i < count; ++i) {
    items[i].ndVerdict = script->verdicts[0];
    items[i].qmVerdict = script->verdicts[1];
    items[i].qhVerdict = script->verdicts[2];
    WriteName(script->names[0], items[i].userData0, items[i].ndThreatName);
    WriteName(script->names[1], items[i].userData0, items[i].qmThreatName);
    WriteName(script->names[2], items[i].userData0, items[i].qhThreatName);
  }
  if (script->doubleFirstAnswer && count >= 2) items[count - 1].userData0 = items[0].userData0;
  script->queriesReturned++;
  return script->queryMode != kQueryAnswerFalse;
}

#ifndef VX_SCRIPTED_ENGINE_WITHOUT_CANCEL
__declspec(dllexport) void CancelQuery(void* handle) {
  if (!handle) return;
  if (EngineScript* script = Script()) script->cancelCalls++;
}
#endif

}  // extern "C"
