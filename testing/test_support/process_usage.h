// What a test samples of a process to show that repeated work leaks nothing: open handles, live
// threads and private memory, of its own process or of another one (the scan host).
//
//   const Vx::Testing::ProcessUsage before = Vx::Testing::ProcessUsage::Sample();
//   ... many rounds ...
//   EXPECT_LE(Vx::Testing::ProcessUsage::Sample().handles, before.handles + 8);
//
//   Vx::Testing::ProcessUsage host;
//   if (!Vx::Testing::ProcessUsage::SampleOf(hostProcessId, &host)) fail();
//
// Sampling is safe from any thread; the figures are a snapshot and move with other threads' work.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Vx {
namespace Testing {

struct ProcessUsage {
  uint32_t handles = 0;
  uint32_t threads = 0;
  uint64_t privateBytes = 0;  // committed memory that belongs to the process alone

  // This process, from probes inside it (Wine leaves several of its own counters empty).
  static ProcessUsage Sample();
  // Another process, from its entry in the system's process list; false when it is not there.
  static bool SampleOf(DWORD processId, ProcessUsage* usage);

  std::string Describe() const;
};

// This process's committed private pages, walked region by region (the process counters are
// empty under Wine).
uint64_t CommittedPrivateBytes();

}  // namespace Testing
}  // namespace Vx
