// The soak's growth judgement: a one-time step passes wherever it lands, growth that goes on fails,
// with or without a step beside it. Figures are KiB per sample, 160 samples in eight windows.
#include "tests/robustness_channel/growth_judge.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Vx::Testing::Channel::JudgeGrowth;

std::vector<int64_t> Series(const std::function<int64_t(int)>& at, int count = 160) {
  std::vector<int64_t> samples;
  for (int i = 0; i < count; ++i) samples.push_back(at(i));
  return samples;
}

TEST(GrowthJudge, OneStepAnywhereIsNoGrowthAndGrowthThatGoesOnIsSeen) {
  struct Case {
    const char* what;
    std::function<int64_t(int)> at;
    int64_t beyondOneStep;
  };
  const Case cases[] = {
      {"flat", [](int) { return 19656; }, 0},
      // The retired thread's stack held by the platform, at every point of the run, window
      // boundaries and window middles included.
      {"step after the first sample", [](int i) { return i < 1 ? 18688 : 19660; }, 0},
      {"step between the first two windows", [](int i) { return i < 20 ? 18688 : 19660; }, 0},
      {"step in the middle of a window", [](int i) { return i < 30 ? 18688 : 19660; }, 0},
      {"step at a window boundary", [](int i) { return i < 80 ? 18688 : 19660; }, 0},
      {"step before the last sample", [](int i) { return i < 159 ? 18688 : 19660; }, 0},
      // The stack freed when the next thread ends, then taken again by a new one.
      {"dip for a few samples", [](int i) { return i >= 50 && i < 53 ? 18688 : 19660; }, 0},
      {"dip for a whole window", [](int i) { return i >= 40 && i < 60 ? 18688 : 19660; }, -972},
      // 2 KiB per sample: 40 KiB per window, of which the largest rise (one window's) is not counted.
      {"leak", [](int i) { return 19656 + 2 * i; }, 7 * 40 - 40},
      {"leak beside a step", [](int i) { return 18688 + (i < 70 ? 0 : 972) + 2 * i; }, 7 * 40 - 40},
      {"two steps", [](int i) { return 18688 + (i < 40 ? 0 : 972) + (i < 120 ? 0 : 500); }, 500},
      {"shrinking", [](int i) { return 20000 - i; }, -140},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeGrowth(Series(c.at), 8).beyondOneStep, c.beyondOneStep) << c.what;
  }
}

TEST(GrowthJudge, FewerSamplesThanWindowsAreWindowsOfTheirOwn) {
  EXPECT_EQ(JudgeGrowth({}, 8).beyondOneStep, 0);
  EXPECT_EQ(JudgeGrowth({5}, 8).windowMedians, std::vector<int64_t>({5}));
  const Vx::Testing::Channel::GrowthJudgement three = JudgeGrowth({1, 4, 6}, 8);
  EXPECT_EQ(three.windowMedians, std::vector<int64_t>({1, 4, 6}));
  EXPECT_EQ(three.span, 5);
  EXPECT_EQ(three.largestRise, 3);
  EXPECT_EQ(three.beyondOneStep, 2);
}

}  // namespace
