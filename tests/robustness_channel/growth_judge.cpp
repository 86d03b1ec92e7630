/*
 * Reduces the samples to one median per window, then compares those medians to tell lasting growth
 * from a single jump.
 */
#include "tests/robustness_channel/growth_judge.h"

#include <algorithm>

namespace Vx {
namespace Testing {
namespace Channel {

GrowthJudgement JudgeGrowth(const std::vector<int64_t>& samples, size_t windows) {
  GrowthJudgement judgement;
  const size_t count = std::min(windows, samples.size());
  // With no samples or no windows all figures stay 0; back() and front() below need at least one
  // median.
  if (count == 0) return judgement;
  for (size_t w = 0; w < count; ++w) {
    // Window w holds samples [w * n / count, (w + 1) * n / count): lengths differ by at most one.
    const size_t from = w * samples.size() / count;
    const size_t to = (w + 1) * samples.size() / count;
    std::vector<int64_t> window(samples.begin() + from, samples.begin() + to);
    // The window is never empty, since count is at most the number of samples; 20 samples give
    // index 9.
    const auto median = window.begin() + (window.size() - 1) / 2;
    std::nth_element(window.begin(), median, window.end());
    judgement.windowMedians.push_back(*median);
  }
  for (size_t w = 1; w < count; ++w) {
    // Starting from 0, falls never count: medians 10, 8, 5 leave it 0, so beyondOneStep is -5.
    judgement.largestRise =
        std::max(judgement.largestRise, judgement.windowMedians[w] - judgement.windowMedians[w - 1]);
  }
  judgement.span = judgement.windowMedians.back() - judgement.windowMedians.front();
  judgement.beyondOneStep = judgement.span - judgement.largestRise;
  return judgement;
}

}  // namespace Channel
}  // namespace Testing
}  // namespace Vx
