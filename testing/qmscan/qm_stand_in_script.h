// The behaviour a test scripts for the stand-in Tencent engine, read from the environment variable
// VX_QM_STAND_IN_SCRIPT whenever the engine needs it (so a test may change it between requests, and a
// scan host started by a test inherits it). Entries are separated by ';':
//
//   answer=all | none | listed   which digests get a result event (default: listed)
//   result=<answer>              the answer for digests without their own entry under answer=all
//   <32 hex digits>=<answer>     the answer for one digest (under listed and all)
//   finish=all | <n>             only the first n requests of an engine object get a finish event
//   seqshift=<n>                 events carry the request's sequence plus n
//   unload=no                    DllCanUnloadNow refuses whatever is alive
//   init=fail | submit=fail      the initialise / submit slot fails with E_FAIL
//   malformed=1                  every request first gets events that break the event table's rules
//   chatter=1                    every request also gets the events 100 and 200
//   dedupe=1                     a digest named twice in one request gets one result event
//
// An answer is "flag,type[,name]"; without a name the threat-name argument is empty (VT_EMPTY).
// Pure parsing; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Vx {
namespace Testing {
namespace Qm {

struct Answer {
  int32_t flag = 0;
  int32_t type = 0;
  bool hasName = false;
  std::wstring name;
};

struct Script {
  enum class Mode { kListed, kAll, kNone } mode = Mode::kListed;
  Answer defaultAnswer;
  std::map<std::wstring, Answer> byDigest;  // lower-case hex
  int32_t finishCount = -1;                 // -1: every request
  int32_t sequenceShift = 0;
  bool refuseUnload = false;
  bool initFails = false;
  bool submitFails = false;
  bool malformed = false;
  bool chatter = false;
  bool dedupe = false;

  // The answer for one digest of a request, or null when it gets no result event.
  const Answer* AnswerFor(const std::wstring& digestText) const;
};

Script ParseScript(const std::wstring& text);
Script ReadScriptFromEnvironment();

constexpr const wchar_t* kScriptVariable = L"VX_QM_STAND_IN_SCRIPT";

}  // namespace Qm
}  // namespace Testing
}  // namespace Vx
