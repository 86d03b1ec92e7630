// The 360 cloud component as the adapter calls it: the factory export of HyCQSDK.dll, the class and
// interface identifiers it is asked for, and the lookup object's virtual slots after IUnknown.
//
//   auto create = Vx::VxGetFunction<CreateQhObjectFn>(sdk, "CreateObject");
//   IQhCloudEngine* raw = nullptr;
//   if (create(&kQhCloudEngineClassId, &kQhCloudEngineInterfaceId, (void**)&raw) == 0) ...
//
// The component's own thread safety applies; the adapter only relies on Cancel being callable from
// another thread while Lookup runs.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cstdint>

#include "hub/adapters/qh_query_record.h"

namespace Vx {

// Option identifiers understood by SetOption.
enum : uint32_t {
  kQhOptionTimeout = 1,   // data: a 32-bit value
  kQhOptionDataFile = 2,  // data: the wide path of libspyerp.dat; size in characters with terminator
};

constexpr uint32_t kQhLookupTimeoutValue = 3000;

// {39B2BDCC-150E-4EF5-9D3D-E533A04B527C}
constexpr GUID kQhCloudEngineClassId = {
    0x39B2BDCC, 0x150E, 0x4EF5, {0x9D, 0x3D, 0xE5, 0x33, 0xA0, 0x4B, 0x52, 0x7C}};
// {739FC0C4-6C6C-4A7C-B813-573D21487628}
constexpr GUID kQhCloudEngineInterfaceId = {
    0x739FC0C4, 0x6C6C, 0x4A7C, {0xB8, 0x13, 0x57, 0x3D, 0x21, 0x48, 0x76, 0x28}};

// Slots 0-2 are IUnknown's; of those only Release is ever called.
struct IQhCloudEngine : public IUnknown {
  virtual int32_t STDMETHODCALLTYPE Initialize() = 0;                                        // 3
  virtual int32_t STDMETHODCALLTYPE SetOption(uint32_t id, const void* data, uint32_t size) = 0;  // 4
  virtual int32_t STDMETHODCALLTYPE Lookup(QhQueryRecord** records, uint32_t count) = 0;    // 5
  virtual int32_t STDMETHODCALLTYPE Cancel() = 0;                                            // 6
  virtual int32_t STDMETHODCALLTYPE Uninitialize() = 0;                                      // 7
};

// The export "CreateObject" of HyCQSDK.dll: 0 means success.
extern "C" typedef int32_t(__cdecl* CreateQhObjectFn)(const GUID* classId, const GUID* interfaceId,
                                                       void** object);

}  // namespace Vx
