#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "controller/tag_table.h"

namespace {

using Vx::Controller::TagTable;

// Every operation also applied to a std::multiset, the behaviour the table must keep. Tags come
// from a small range, so repeats, removals of absent tags and long probe runs (with deletions in
// the middle of them and across the table's end) all happen, through several growths.
TEST(TagTable, AnswersLikeAMultisetThroughGrowthAndDeletion) {
  struct Mix {
    const char* label;
    uint32_t tagRange;  // tags drawn from [base, base + range)
    uint32_t base;      // 0: a fresh random base for every table
    int addPercent;
    int tables;
    int steps;
  };
  const Mix mixes[] = {
      {"consecutive tags, mostly added", 5000, 1, 70, 1, 200000},
      {"few tags, many repeats", 40, 0xFFFFFFF0u, 55, 1, 200000},
      {"wide range, balanced", 1u << 30, 7, 50, 1, 200000},
      // Small tables over many tag sets: probe runs that wrap past the table's end.
      {"small tables, random tag sets", 24, 0, 50, 300, 2000},
  };
  std::mt19937 random(20261220);
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.label);
    for (int t = 0; t < mix.tables; ++t) {
      const uint32_t base = mix.base ? mix.base : static_cast<uint32_t>(random());
      TagTable table;
      std::multiset<uint32_t> model;
      for (int step = 0; step < mix.steps; ++step) {
        const uint32_t tag = base + random() % mix.tagRange;
        if (static_cast<int>(random() % 100) < mix.addPercent) {
          table.Add(tag);
          model.insert(tag);
        } else {
          auto it = model.find(tag);
          const bool present = it != model.end();
          if (present) model.erase(it);
          ASSERT_EQ(table.Remove(tag), present) << "step " << step << " tag " << tag;
        }
        ASSERT_EQ(table.Size(), model.size()) << "step " << step;
      }
      // Everything still there is found exactly as often as it was added.
      for (uint32_t tag : model) ASSERT_TRUE(table.Remove(tag)) << tag;
      EXPECT_TRUE(table.Empty());
      EXPECT_FALSE(table.Remove(base));
    }
  }
}

}  // namespace
