// The stand-in engine's extra exports for in-process tests, beside DllGetClassObject and
// DllCanUnloadNow. A test binds them with Vx::VxGetFunction on the loaded stand-in.
//
//   QmStandInReadLog(buffer, chars) -> characters of the whole log (without terminator); copies as
//                                      much as fits, terminated, when buffer is not null.
//   QmStandInClearLog()
//   QmStandInLiveObjects() -> the DLL's live COM objects
//
// Log lines (each ends with '\n'):
//   advise | unadvise | halt | uninit
//   init version=<v>
//   request seq=<s> kind=<k> options=<o or -> ids=<sorted ids of the bag> text=<text>
//   sent seq=<s>                               after the request's events were raised
#pragma once

#include <cstdint>

extern "C" {
typedef uint32_t (*QmStandInReadLogFn)(wchar_t* buffer, uint32_t chars);
typedef void (*QmStandInClearLogFn)();
typedef long (*QmStandInLiveObjectsFn)();
}
