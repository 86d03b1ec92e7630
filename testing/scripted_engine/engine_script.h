// The script block of the scripted stand-in engine hub: a named mapping, created by a test, that
// tells the stand-in how to behave and in which it records every call and every item it receives.
//
//   Vx::Testing::EngineScriptMapping script;
//   script.Create();                                   // unique name; sets the environment variable
//   script->queryMode = Vx::Testing::kQueryAnswerFalse;  // before the host starts
//   ... run the host with ScriptedEngine.dll ...
//   EXPECT_EQ(script->queryCalls, 1u);
//
// The stand-in finds the block through the environment variable kEngineScriptVariable, which the
// host inherits from the test. A stand-in without a block answers every query at once with true and
// leaves the items as they came. The stand-in makes its calls one at a time, so the block needs no
// lock; a test reads it once the host is idle or gone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/scoped_handle.h"
#include "hub/scan_item.h"

namespace Vx {
namespace Testing {

constexpr wchar_t kEngineScriptVariable[] = L"VX_ENGINE_SCRIPT";
constexpr uint32_t kEngineScriptMagic = 0x53434E45;  // "ENCS"
constexpr uint32_t kRecordedQueries = 64;
constexpr uint32_t kRecordedItems = 64;

enum EngineInitMode : uint32_t {
  kInitCreateHandle = 0,    // a handle, result true
  kInitLeaveHandleNull = 1, // result true, but no handle
};

enum EngineQueryMode : uint32_t {
  kQueryAnswer = 0,       // write the scripted verdicts and names, answer true
  kQueryAnswerFalse = 1,  // write them, then answer false
  kQueryBlock = 2,        // signal "<name>-entered", wait for "<name>-release", then as kQueryAnswer
};

#pragma pack(push, 1)
struct EngineScript {
  uint32_t magic;
  // Set by the test.
  uint32_t initMode;
  uint32_t queryMode;
  uint32_t verdicts[3];             // nd, qm, qh, written into every item
  wchar_t names[3][kThreatNameChars];  // nd, qm, qh: formats, "%u" stands for the item's userData0
  uint32_t blockLimitMs;            // kQueryBlock: the longest wait for the release event
  // Recorded by the stand-in.
  uint32_t hostProcessId;
  uint32_t initCalls;
  uint32_t initFlags;
  uint32_t uninitCalls;
  uint32_t queryCalls;
  uint32_t cancelCalls;
  uint32_t queriesReturned;
  uint32_t queryCounts[kRecordedQueries];  // the count of each Query call, in order
  uint32_t itemsSeen;                      // every item of every call, also beyond kRecordedItems
  ScanItem items[kRecordedItems];          // the items as the host handed them over
  // Set by the test: nonzero makes every answered batch of two or more items give its last item
  // the first one's userData0, so the host answers the first request twice and the last never.
  uint32_t doubleFirstAnswer;
};
#pragma pack(pop)

// The test's owner of a script block.
class EngineScriptMapping {
 public:
  EngineScriptMapping() = default;
  EngineScriptMapping(const EngineScriptMapping&) = delete;
  EngineScriptMapping& operator=(const EngineScriptMapping&) = delete;

  // Creates a zeroed block under a unique name and points kEngineScriptVariable at it.
  bool Create();
  EngineScript* operator->() { return script_; }
  EngineScript* Get() { return script_; }
  const std::wstring& Name() const { return name_; }
  // Events of kQueryBlock (manual-reset; created with the block).
  HANDLE EnteredEvent() const { return entered_.Get(); }
  void Release() { ::SetEvent(release_.Get()); }
  // Makes both events unsignalled again, so the next blocking query blocks and is seen entering.
  void Rearm() {
    ::ResetEvent(entered_.Get());
    ::ResetEvent(release_.Get());
  }

 private:
  std::wstring name_;
  VxUniqueHandle mapping_;
  VxUniqueView view_;
  EngineScript* script_ = nullptr;  // weak, into view_
  VxUniqueHandle entered_;
  VxUniqueHandle release_;
};

}  // namespace Testing
}  // namespace Vx
