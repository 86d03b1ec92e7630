// What a test samples of its own process to show that repeated work leaks nothing: open handles,
// live threads and private memory.
//
//   const Vx::Testing::ProcessUsage before = Vx::Testing::ProcessUsage::Sample();
//   ... many rounds ...
//   EXPECT_LE(Vx::Testing::ProcessUsage::Sample().handles, before.handles + 8);
//
// Sampling is safe from any thread; the figures are a snapshot and move with other threads' work.
#pragma once

#include <cstdint>
#include <string>

namespace Vx {
namespace Testing {

struct ProcessUsage {
  uint32_t handles = 0;
  uint32_t threads = 0;
  uint64_t privateBytes = 0;

  static ProcessUsage Sample();
  std::string Describe() const;
};

}  // namespace Testing
}  // namespace Vx
