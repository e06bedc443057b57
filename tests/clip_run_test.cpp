// How a clip's frames are asked of ffmpeg: the starts that decode them.

#include "clip/clip_run.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace bitrell::frames;

TEST(ClipStretches, ASeekableClipIsSoughtAtEachLongGap) {
  struct Row {
    const char* what;
    std::vector<std::int64_t> indexes;
    std::vector<ClipStretch> expected;
  };
  const Row rows[] = {
      {"none", {}, {}},
      {"from the start", {0, 1, 2}, {{0, {0, 1, 2}}}},
      {"from the middle", {30, 31}, {{30, {30, 31}}}},
      {"a short gap is decoded through", {5, 29}, {{5, {5, 29}}}},
      {"a long one is sought past", {5, 30, 31}, {{5, {5}}, {30, {30, 31}}}},
      {"a step", {10, 14, 18}, {{10, {10, 14, 18}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<ClipStretch> stretches = plan_stretches(row.indexes, true);
    ASSERT_EQ(stretches.size(), row.expected.size());
    for (std::size_t k = 0; k < stretches.size(); ++k) {
      EXPECT_EQ(stretches[k].first, row.expected[k].first);
      EXPECT_EQ(stretches[k].wanted, row.expected[k].wanted);
    }
  }
}

TEST(ClipStretches, AClipWithoutUsableTimesIsDecodedFromItsStart) {
  const std::vector<std::int64_t> indexes = {5, 300, 301};
  const std::vector<ClipStretch> stretches = plan_stretches(indexes, false);
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_EQ(stretches[0].first, 0);
  EXPECT_EQ(stretches[0].wanted, indexes);
}

} // namespace
