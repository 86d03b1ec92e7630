// The record of one file in a batch between the scan host and the engine hub, the engine-selection
// bits and the verdict codes. A wire layout: the host allocates and fills the array, the hub's
// engines write only their own verdict and threat-name fields during a query.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vx {

// Engine-selection bits passed to InitQuery; other bits are ignored.
enum : uint32_t {
  ENGINE_QM = 0x1,  // Tencent local engine
  ENGINE_QH = 0x2,  // 360 cloud component
  ENGINE_ND = 0x4,  // the maker's own cloud
};

// One scale for all three verdict fields. 2 is never written.
enum VerdictCode : uint32_t {
  kVerdictNoAnswer = 0,  // engine enabled, no answer for this item
  kVerdictNone = 1,      // no verdict (also: engine not enabled, the caller's preset)
  kVerdictClean = 3,
  kVerdictGrey = 4,
  kVerdictSuspicious = 5,
  kVerdictMalicious = 6,
};

// The word for a code of the scale, as reports and status texts print it; null for any other code
// (2 included), which each caller names in its own way.
constexpr const char* VerdictCodeWord(uint32_t verdict) {
  switch (verdict) {
    case kVerdictNoAnswer: return "no answer";
    case kVerdictNone: return "no verdict";
    case kVerdictClean: return "clean";
    case kVerdictGrey: return "grey";
    case kVerdictSuspicious: return "suspicious";
    case kVerdictMalicious: return "malicious";
    default: return nullptr;
  }
}

constexpr std::size_t kThreatNameChars = 32;  // UTF-16 units, NUL-terminated: at most 31 characters

#pragma pack(push, 1)
struct ScanItem {
  uint32_t userData0;
  uint32_t userData1;
  uint32_t userData2;
  uint8_t digest[16];
  uint32_t ndVerdict;
  uint32_t qmVerdict;
  uint32_t qhVerdict;
  wchar_t ndThreatName[kThreatNameChars];
  wchar_t qmThreatName[kThreatNameChars];
  wchar_t qhThreatName[kThreatNameChars];
};
#pragma pack(pop)

static_assert(sizeof(wchar_t) == 2, "threat names are UTF-16");
static_assert(sizeof(ScanItem) == 232, "ScanItem is 232 bytes");
static_assert(offsetof(ScanItem, userData0) == 0, "");
static_assert(offsetof(ScanItem, userData1) == 4, "");
static_assert(offsetof(ScanItem, userData2) == 8, "");
static_assert(offsetof(ScanItem, digest) == 12, "");
static_assert(offsetof(ScanItem, ndVerdict) == 28, "");
static_assert(offsetof(ScanItem, qmVerdict) == 32, "");
static_assert(offsetof(ScanItem, qhVerdict) == 36, "");
static_assert(offsetof(ScanItem, ndThreatName) == 40, "");
static_assert(offsetof(ScanItem, qmThreatName) == 104, "");
static_assert(offsetof(ScanItem, qhThreatName) == 168, "");

// The hub's exports, as the host binds them (cdecl, undecorated names, one-byte booleans).
extern "C" {
typedef bool (*InitQueryFn)(void** outHandle, uint32_t engineFlags);
typedef void (*UninitQueryFn)(void* handle);
typedef bool (*QueryFn)(void* handle, ScanItem* items, uint32_t count);
typedef void (*CancelQueryFn)(void* handle);
typedef bool (*GetScanVersionFn)(uint32_t* outBuild, wchar_t* text, uint32_t textChars);
}

}  // namespace Vx
