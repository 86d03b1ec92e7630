// The counting half of host/channel_counters.h, compiled only into the benchmark's build of the host
// (CorvaneCounting.exe, bench/CMakeLists.txt).
#include "host/channel_counters.h"

#if defined(VX_CHANNEL_COUNTERS)

#include "foundation/scoped_handle.h"

namespace Vx {

namespace {

// Opened once, on the first count, and kept until the process ends; null when the benchmark made
// no mapping, and then nothing is counted.
ChannelCounts* Counts() {
  static VxUniqueHandle mapping;
  static VxUniqueView view;
  static ChannelCounts* counts = [] {
    wchar_t name[128];
    const DWORD n = ::GetEnvironmentVariableW(kChannelCountersVariable, name, 128);
    if (n == 0 || n >= 128) return static_cast<ChannelCounts*>(nullptr);
    mapping.Reset(::OpenFileMappingW(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, name));
    if (!mapping.IsValid()) return static_cast<ChannelCounts*>(nullptr);
    view.Reset(::MapViewOfFile(mapping.Get(), FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, sizeof(ChannelCounts)));
    return static_cast<ChannelCounts*>(view.Get());
  }();
  return counts;
}

}  // namespace

void CountMutexTake() {
  if (ChannelCounts* counts = Counts()) ::InterlockedIncrement(&counts->mutexTakes);
}

void CountSignal() {
  if (ChannelCounts* counts = Counts()) ::InterlockedIncrement(&counts->signals);
}

}  // namespace Vx

#endif
