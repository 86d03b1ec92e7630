// Counts of the channel's kernel-object work, for the channel benchmark: every take of the
// controller's named mutex and every event the host signals. Only the benchmark's build of the host
// (CorvaneCounting.exe, compiled with VX_CHANNEL_COUNTERS and the counting half,
// bench/channel_counters.cpp; see bench/CMakeLists.txt) counts; in Corvane.exe both calls are empty
// inline functions and compile to nothing.
//
// The counting build adds to a mapping named by the environment variable kChannelCountersVariable,
// which the benchmark creates and reads: a ChannelCounts, updated with interlocked increments.
#pragma once

#include <windows.h>

namespace Vx {

constexpr wchar_t kChannelCountersVariable[] = L"VX_CHANNEL_COUNTERS";

struct ChannelCounts {
  volatile LONG mutexTakes;
  volatile LONG signals;
};

#if defined(VX_CHANNEL_COUNTERS)
void CountMutexTake();
void CountSignal();
#else
inline void CountMutexTake() {}
inline void CountSignal() {}
#endif

}  // namespace Vx
