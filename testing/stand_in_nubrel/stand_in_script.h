// The script language of the stand-in Nubrel.dll and the journal it keeps, shared by the stand-in
// and the tests that drive it.
//
// A test writes "Nubrel.script" beside the stand-in (one directive a line, read afresh by every
// call, so a test may change it between batches):
//   create fail               CreateObject returns false
//   create null               CreateObject returns true and leaves the pointer null
//   initialize fail           Initialize returns false
//   query fail                Query returns false without answering
//   query block [EVENT]       Query sets the named event EVENT (if given), then blocks until Cancel
//                             or Uninitialize, and returns false
//   answer HEX VERDICT [NAME] the record with digest HEX (32 lower-case hex digits) gets the verdict
//                             byte VERDICT and the threat name NAME; a name of 32 characters or more
//                             fills all 32 units of the field without a terminator
// Records that no answer names keep verdict 0 and an untouched name; Query then returns true.
//
// The stand-in appends to "Nubrel.log" beside itself, one event a line:
//   create | initialize | query COUNT | cancel | uninitialize | destroy
//   record INDEX SIZE USERDATA0 USERDATA1 USERDATA2 HEX VERDICT NAME_ZERO RESERVED_ZERO
// where a record line is written for every record Query receives, before it answers, NAME_ZERO and
// RESERVED_ZERO being 1 when those fields arrived all zero.
#pragma once

namespace Vx {
namespace Testing {
namespace Nd {

constexpr wchar_t kScriptFileName[] = L"Nubrel.script";
constexpr wchar_t kLogFileName[] = L"Nubrel.log";

}  // namespace Nd
}  // namespace Testing
}  // namespace Vx
