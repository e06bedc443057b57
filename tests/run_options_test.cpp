// The run's own options: what each reads into the options, and each refusal
// in its whole words.

#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

Options parsed(std::initializer_list<const char*> given, std::string& refusal) {
  Options options;
  refusal = parse_options(std::vector<fs::path>(given.begin(), given.end()), options);
  return options;
}

TEST(RunOptions, EachReadsItsValue) {
  std::string refusal;
  const Options options =
      parsed({"--offset", "-1000", "--start", "0", "--slice", "2/5", "-j", "3", "--manifest=md5",
              "--clip", "reel.mov", "--ffmpeg", "bin", "--joblog", "j.tsv", "--frames", "1-9x2"},
             refusal);
  ASSERT_EQ(refusal, "");
  EXPECT_EQ(options.request.offset, -1000);
  EXPECT_EQ(options.start, 0);
  EXPECT_EQ(options.slice_index, 2);
  EXPECT_EQ(options.slices, 5);
  EXPECT_EQ(options.jobs, 3);
  EXPECT_EQ(options.manifest, HashFormat::md5);
  EXPECT_EQ(options.clip, fs::path("reel.mov"));
  EXPECT_EQ(options.ffmpeg, fs::path("bin"));
  EXPECT_EQ(options.joblog, fs::path("j.tsv"));
  EXPECT_EQ(options.request.frame_ranges, "1-9x2");
  EXPECT_EQ(parsed({"--manifest"}, refusal).manifest, HashFormat::xxh64);
}

TEST(RunOptions, EachRefusalInItsWords) {
  const std::pair<std::vector<const char*>, const char*> rows[] = {
      {{"--offset", "1000000000000000"},
       "--offset takes a whole number of at most 15 digits, with - to take away: "
       "1000000000000000"},
      {{"--offset", "+5"},
       "--offset takes a whole number of at most 15 digits, with - to take "
       "away: +5"},
      {{"--start", "-1"}, "--start takes a whole number from 0, of at most 15 digits: -1"},
      {{"-j", "0"}, "-j needs a number of frames at once, from 1 to 4096: 0"},
      {{"--slice", "5/5"}, "--slice needs I/N, with I from 0 to N-1: 5/5"},
      {{"--stream="}, "--stream needs a file (- for standard input)"},
      {{"--clip="}, "--clip needs a clip"},
      {{"--ffmpeg="}, "--ffmpeg needs the folder of ffmpeg and ffprobe"},
      {{"--frames="}, "--frames needs ranges such as 1001-1240"},
  };
  for (const auto& [given, refused] : rows) {
    SCOPED_TRACE(given[0]);
    Options options;
    EXPECT_EQ(parse_options(std::vector<fs::path>(given.begin(), given.end()), options), refused);
  }
}

} // namespace
