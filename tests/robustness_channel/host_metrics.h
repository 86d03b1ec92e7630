// Samples of another process's resource use: its handle count, thread count and private memory,
// as the system's process list reports them.
//
//   ProcessSample at = SampleProcess(hostProcessId);
//   if (!at.valid) fail();
//
// Free functions, any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace RobustChannel {

struct ProcessSample {
  bool valid = false;
  uint32_t handles = 0;
  uint32_t threads = 0;
  uint64_t privateBytes = 0;  // committed memory that belongs to this process alone
};

ProcessSample SampleProcess(DWORD processId);

std::string DescribeSample(const ProcessSample& sample);

}  // namespace RobustChannel
