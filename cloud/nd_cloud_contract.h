// The contract between the engine hub and the cloud lookup client Nubrel.dll: the batch record and
// the client interface, shared by both libraries (both sides rely on the slot order).
//
//   INdCloudQuery* client = nullptr;
//   if (createObject(&client) && client->Initialize()) { client->Query(items, count); ... }
//   destroyObject(client);
//
// Query runs on one thread at a time; Cancel may be called from any other thread while it runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vx {

// The record's threat name: UTF-16 units, NUL-terminated, so at most 31 characters. The hub's item
// and the channel's result carry names of the same length; each copy asserts it.
constexpr std::size_t kNdThreatNameChars = 32;

#pragma pack(push, 1)
struct NdCloudQueryItem {
  uint32_t size;          // must be sizeof(NdCloudQueryItem), 105
  uint32_t userData0;     // the caller's words, passed through untouched
  uint32_t userData1;
  uint32_t userData2;
  uint8_t digest[16];     // MD5 of the file, raw bytes
  uint8_t verdict;        // out: 0 no answer; 1..4 the server's result level "0".."3"
  wchar_t threatName[kNdThreatNameChars];  // out: only for answered records
  uint8_t reserved[8];    // zeroed by the caller, never touched
};
#pragma pack(pop)

static_assert(sizeof(NdCloudQueryItem) == 105, "NdCloudQueryItem is 105 bytes");
static_assert(offsetof(NdCloudQueryItem, size) == 0, "");
static_assert(offsetof(NdCloudQueryItem, userData0) == 4, "");
static_assert(offsetof(NdCloudQueryItem, userData1) == 8, "");
static_assert(offsetof(NdCloudQueryItem, userData2) == 12, "");
static_assert(offsetof(NdCloudQueryItem, digest) == 16, "");
static_assert(offsetof(NdCloudQueryItem, verdict) == 32, "");
static_assert(offsetof(NdCloudQueryItem, threatName) == 33, "");
static_assert(offsetof(NdCloudQueryItem, reserved) == 97, "");

class INdCloudQuery {
 public:
  virtual bool Initialize() = 0;                                         // slot 0
  virtual bool Reserved(uint32_t a, uint32_t b, uint32_t c) = 0;         // slot 1, never called
  virtual bool Query(NdCloudQueryItem* items, uint32_t count) = 0;       // slot 2
  virtual void Cancel() = 0;                                             // slot 3
  virtual void Uninitialize() = 0;                                       // slot 4
  virtual ~INdCloudQuery() {}                                            // slot 5
};

// The library's exports (cdecl, undecorated names).
extern "C" {
typedef bool (*NdCreateObjectFn)(INdCloudQuery** out);
typedef void (*NdDestroyObjectFn)(INdCloudQuery* object);
typedef bool (*NdGetScanVersionFn)(uint32_t* build, wchar_t* text, uint32_t textCount);
}

}  // namespace Vx
