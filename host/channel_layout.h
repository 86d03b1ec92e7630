// The byte layout of the shared-memory channel between the suite's controller and the scan host:
// the mapping header, the 36-byte request record, the 208-byte result record, and the host-state and
// error codes the host writes into the header.
//
// A wire layout shared by both sides (host/ and controller/): packed, fixed-width, little-endian.
// The controller owns the mapping and fills the header before it starts the host; every access to
// the header or either area happens under the controller's named mutex. `enginePath` is not part of
// the fixed struct: it starts at kEnginePathOffset and runs to its terminator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vx {

constexpr uint32_t kChannelMagic = 0x3D5;
constexpr uint32_t kChannelRequestSize = 36;
constexpr uint32_t kChannelResultSize = 208;
constexpr std::size_t kChannelObjectNameChars = 48;  // NUL-terminated: at most 47 characters
constexpr std::size_t kChannelThreatNameChars = 32;  // UTF-16 units, NUL-terminated
constexpr std::size_t kEnginePathOffset = 0x155;

// Written by the host into `hostState`, each under the mutex.
enum ChannelHostState : uint32_t {
  kHostStateReady = 1,           // both threads started
  kHostStateBatchToEngine = 2,   // a batch is about to be handed to the engine
  kHostStateResultsQueued = 3,   // the engine call returned and its results are queued
  kHostStateWritingResults = 4,  // queued results are about to be written into the result area
  kHostStateWriteDone = 5,       // the write step has finished
  kHostStateClosing = 6,         // the channel is being closed
};

// Written by the host into `errorCode`.
enum ChannelErrorCode : uint32_t {
  kChannelErrorNone = 0,                // written at the start of every batch
  kChannelErrorEngineBinding = 2,       // the engine could not be bound; the channel closes
  kChannelErrorEngineCallNotMade = 3,   // the batch got default results
  kChannelErrorRequestOutOfBounds = 4,  // a request record beyond requestLimit or the view; reader ends
  kChannelErrorResultArea = 5,          // resultCount beyond what the result area holds; worker ends
};

#pragma pack(push, 1)

struct ChannelHeader {
  uint32_t magic;
  uint32_t controllerPid;
  uint8_t stopFlag;
  uint32_t resultCapacity;
  uint32_t hostState;
  uint32_t errorCode;
  uint32_t engineFlags;
  uint32_t requestOffset;
  uint32_t requestCount;
  uint32_t requestRecordSize;
  uint32_t resultOffset;
  uint32_t resultCount;
  uint32_t resultRecordSize;
  uint32_t requestLimit;
  wchar_t requestEventName[kChannelObjectNameChars];
  wchar_t resultEventName[kChannelObjectNameChars];
  wchar_t mutexName[kChannelObjectNameChars];
  // enginePath (wide, NUL-terminated) follows at kEnginePathOffset.
};

struct ChannelRequest {
  uint32_t userData0;
  uint32_t userData1;
  uint32_t userData2;
  uint8_t reserved[8];  // never read by the host
  uint8_t digest[16];
};

struct ChannelResult {
  uint32_t userData0;
  uint32_t ndVerdict;
  uint32_t qmVerdict;
  uint32_t qhVerdict;
  wchar_t ndThreatName[kChannelThreatNameChars];
  wchar_t qmThreatName[kChannelThreatNameChars];
  wchar_t qhThreatName[kChannelThreatNameChars];
};

#pragma pack(pop)

static_assert(sizeof(wchar_t) == 2, "channel text is UTF-16");

static_assert(sizeof(ChannelHeader) == kEnginePathOffset, "fixed header is 0x155 bytes");
static_assert(offsetof(ChannelHeader, magic) == 0x00, "");
static_assert(offsetof(ChannelHeader, controllerPid) == 0x04, "");
static_assert(offsetof(ChannelHeader, stopFlag) == 0x08, "");
static_assert(offsetof(ChannelHeader, resultCapacity) == 0x09, "");
static_assert(offsetof(ChannelHeader, hostState) == 0x0D, "");
static_assert(offsetof(ChannelHeader, errorCode) == 0x11, "");
static_assert(offsetof(ChannelHeader, engineFlags) == 0x15, "");
static_assert(offsetof(ChannelHeader, requestOffset) == 0x19, "");
static_assert(offsetof(ChannelHeader, requestCount) == 0x1D, "");
static_assert(offsetof(ChannelHeader, requestRecordSize) == 0x21, "");
static_assert(offsetof(ChannelHeader, resultOffset) == 0x25, "");
static_assert(offsetof(ChannelHeader, resultCount) == 0x29, "");
static_assert(offsetof(ChannelHeader, resultRecordSize) == 0x2D, "");
static_assert(offsetof(ChannelHeader, requestLimit) == 0x31, "");
static_assert(offsetof(ChannelHeader, requestEventName) == 0x35, "");
static_assert(offsetof(ChannelHeader, resultEventName) == 0x95, "");
static_assert(offsetof(ChannelHeader, mutexName) == 0xF5, "");

static_assert(sizeof(ChannelRequest) == kChannelRequestSize, "");
static_assert(offsetof(ChannelRequest, userData0) == 0, "");
static_assert(offsetof(ChannelRequest, userData1) == 4, "");
static_assert(offsetof(ChannelRequest, userData2) == 8, "");
static_assert(offsetof(ChannelRequest, reserved) == 12, "");
static_assert(offsetof(ChannelRequest, digest) == 20, "");

static_assert(sizeof(ChannelResult) == kChannelResultSize, "");
static_assert(offsetof(ChannelResult, userData0) == 0, "");
static_assert(offsetof(ChannelResult, ndVerdict) == 4, "");
static_assert(offsetof(ChannelResult, qmVerdict) == 8, "");
static_assert(offsetof(ChannelResult, qhVerdict) == 12, "");
static_assert(offsetof(ChannelResult, ndThreatName) == 16, "");
static_assert(offsetof(ChannelResult, qmThreatName) == 80, "");
static_assert(offsetof(ChannelResult, qhThreatName) == 144, "");

}  // namespace Vx
