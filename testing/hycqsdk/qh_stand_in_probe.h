// What a test reads back from the stand-in 360 cloud component, through exports of the loaded
// stand-in HyCQSDK.dll (bind them with Vx::VxGetFunction on the module the adapter loaded).
//
//   auto count = Vx::VxGetFunction<QhStandInCountFn>(sdk, "QhStandInCount");
//   EXPECT_EQ(count(L"lookup"), 1u);
//
// Counters: "create", "init", "option", "lookup", "cancel", "uninit", "release", "live" (objects
// not yet released), "strings" (strings handed out), "badRecord" (records whose size field was not
// 56), "badId" (factory calls with other identifiers). All probes are thread-safe.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstdint>

extern "C" {
typedef uint32_t(__cdecl* QhStandInCountFn)(const wchar_t* counter);
// Option `index` in the order given: its id, its size argument and up to `capacity` bytes of data
// (a wide path for option 2, whose size counts characters). False past the last option.
typedef int32_t(__cdecl* QhStandInOptionFn)(uint32_t index, uint32_t* id, uint32_t* size,
                                            uint8_t* data, uint32_t capacity);
// The 56 bytes of record `index` of the last lookup as the component received them.
typedef int32_t(__cdecl* QhStandInInputRecordFn)(uint32_t index, uint8_t* out56);
// String `index` of all strings handed out so far (null past the last); the value only, never to
// be dereferenced once the adapter has freed it.
typedef BSTR(__cdecl* QhStandInStringFn)(uint32_t index);
// Forgets every counter, option, input record and string.
typedef void(__cdecl* QhStandInResetFn)();
}
