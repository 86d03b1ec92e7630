// The behaviour a test scripts for the stand-in 360 cloud component, read from the environment
// variable VX_QH_STAND_IN_SCRIPT at every call (so one process can change it between batches, and a
// scan host started by a test inherits it). Entries are separated by ';':
//
//   create=fail | create=null        the factory fails / succeeds without an object
//   init=fail                        the initialise slot returns 0
//   lookup=fail                      answers are written, then the lookup returns 0
//   lookup=block                     the lookup waits until cancelled (at most 60 s), returns 0
//   lookup=hang                      the lookup never returns, cancelled or not (a stuck vendor
//                                    engine: only the end of its process ends the call)
//   hang=<32 hex digits>             as lookup=hang for a lookup that holds this digest; may be
//                                    given more than once
//   delay=<ms>                       the lookup answers after <ms>, or returns 0 when cancelled first
//   default=<answer>                 the answer for digests without their own entry
//   companion=init|lookup|never      when the component loads its companion cloudcom2.dll from its
//                                    own folder, as the vendor's does: by default in the factory,
//                                    else in the initialise slot, in the first lookup, or never
//   <32 hex digits>=<answer>         the answer for one digest
//
// An answer is "type[|name[|text4[|text48]]]": the result type, then the strings set at offsets 44,
// 4 and 48 of the record; a string left out stays null, an empty one is set and empty.
// Pure parsing; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace Vx {
namespace Testing {
namespace Qh {

struct Answer {
  int32_t type = 0;
  bool hasName = false, hasText4 = false, hasText48 = false;
  std::wstring name, text4, text48;
};

struct Script {
  enum class Create { kOk, kFail, kNull } create = Create::kOk;
  bool initFails = false;
  enum class Lookup { kOk, kFail, kBlock, kHang } lookup = Lookup::kOk;
  uint32_t delayMs = 0;
  enum class Companion { kAtCreate, kAtInit, kAtLookup, kNever } companion = Companion::kAtCreate;
  Answer defaultAnswer;
  std::map<std::string, Answer> byDigest;  // lower-case hex
  std::set<std::string> hangOn;            // lower-case hex

  const Answer& AnswerFor(const uint8_t digest[16]) const;
  bool HangsOn(const uint8_t digest[16]) const;
};

Script ParseScript(const std::wstring& text);
Script ReadScriptFromEnvironment();

}  // namespace Qh
}  // namespace Testing
}  // namespace Vx
