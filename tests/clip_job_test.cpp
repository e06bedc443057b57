// A clip's run before anything is decoded: the frames taken by --frames and
// --slice, the outputs' pattern, and what the run says it took from the clip.

#include "clip/clip_job.hpp"

#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

// The frames --frames `ranges` (none: every frame) and --slice I/N take of a
// clip of `frames` numbered from `start`: their indexes, or the refusal.
struct Taken {
  std::vector<std::int64_t> indexes;
  std::string refusal;
  bool operator==(const Taken&) const = default;
};
Taken taken(const char* ranges, std::int64_t frames, std::int64_t start,
            std::int64_t slice_index = 0, std::int64_t slices = 1) {
  Options options;
  if (ranges != nullptr) {
    options.request.frame_ranges = ranges;
  }
  options.slice_index = slice_index;
  options.slices = slices;
  Taken result;
  result.refusal = select_frames(options, frames, start, result.indexes);
  if (!result.refusal.empty()) {
    result.indexes.clear();
  }
  return result;
}

TEST(ClipJob, FramesAreTakenByTheOutputsNumbersWithinTheClip) {
  struct Row {
    const char* what;
    Taken found, expected;
  };
  const Row rows[] = {
      {"every frame", taken(nullptr, 4, 1001), {{0, 1, 2, 3}, ""}},
      {"a range, each once", taken("1002-1003,1002", 4, 1001), {{1, 2}, ""}},
      {"the first and the last", taken("1001,1004", 4, 1001), {{0, 3}, ""}},
      {"one past the last",
       taken("1004-1005", 4, 1001),
       {{}, "--frames names frame 1005, but the clip's frames are 1001-1004"}},
      {"one before the first",
       taken("1000", 4, 1001),
       {{}, "--frames names frame 1000, but the clip's frames are 1001-1004"}},
      {"a slice of every frame", taken(nullptr, 10, 1, 1, 3), {{3, 4, 5}, ""}},
      {"a slice of a range", taken("3-6", 10, 1, 1, 2), {{4, 5}, ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.found.indexes, row.expected.indexes);
    EXPECT_EQ(row.found.refusal, row.expected.refusal);
  }
}

TEST(ClipJob, TheOutputsAreBesideTheClipUnlessONamesThem) {
  Options options;
  options.clip = path_of("media/reel 1.mov");
  const FramePattern beside = output_pattern(options);
  EXPECT_EQ(path_bytes(fs::path(beside.path(7)).generic_string()), "media/reel 1.0007.dpx");
  options.request.output = path_of("dpx/shot.%06d.dpx");
  EXPECT_EQ(path_bytes(fs::path(output_pattern(options).path(7)).generic_string()),
            "dpx/shot.000007.dpx");
}

TEST(ClipJob, WhatTheRunTookFromTheClipIsSaidOnce) {
  ClipInfo info;
  info.size = {1920, 1080};
  info.frames = 48;
  info.rate = {24000, 1001};
  info.timecode = "01:00:41:17";
  EXPECT_EQ(taken_from(path_of("reel.mov"), info),
            "bitrell-frames: reel.mov: 1920x1080, 48 frames at 24000/1001 a second, time code "
            "01:00:41:17\n");
  info.timecode.reset();
  info.listed = 50;
  info.table.packets = 48;
  EXPECT_EQ(short_clip_warning(path_of("reel.mov"), info),
            "bitrell-frames: reel.mov: its container lists 50 frames, but holds 48: the clip "
            "may be cut short\n");
  info.listed = 48;
  EXPECT_EQ(short_clip_warning(path_of("reel.mov"), info), "");
}

} // namespace
