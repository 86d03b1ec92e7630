// Judges whether a figure sampled through a run (private memory, handles, threads) keeps growing.
// A one-time step is no leak: a cache filled once, or under Wine the stack of the first thread a
// process retires (the platform frees a retired thread's stack only when the next thread ends; the
// cloud client's connection collector is the first to end, some seconds after the first lookup).
// Growth that goes on through the run is one, wherever the step lands.
//
//   std::vector<int64_t> memory;              // one sample every few batches after the warm-up
//   int64_t leaked = GrowthBeyondOneStep(memory, 8);
//   if (leaked > slack) fail();
//
// The samples are cut into windows of equal length, each represented by its lower median (always
// a sampled value, so a window that holds a step takes the level before or after it, never half of
// it, and a short dip does not move it). Growth from the first window to the last, less the largest
// rise between two neighbouring windows, is what grew apart from one step. Free functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vx {
namespace Testing {
namespace Channel {

struct GrowthJudgement {
  std::vector<int64_t> windowMedians;
  int64_t span = 0;         // last window's median less the first's
  int64_t largestRise = 0;  // the largest rise between neighbouring windows (0 when none rose)
  int64_t beyondOneStep = 0;
};

// With fewer samples than windows, every sample is a window of its own.
GrowthJudgement JudgeGrowth(const std::vector<int64_t>& samples, size_t windows);

inline int64_t GrowthBeyondOneStep(const std::vector<int64_t>& samples, size_t windows) {
  return JudgeGrowth(samples, windows).beyondOneStep;
}

}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
