// One frame's conversion, by rules that need no files: the completeness rule
// and the temporary output's name.

#include "frame_job.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace bitrell::frames;

std::string generic(const fs::path& path) { return display(path.generic_string()); }

TEST(Completeness, HalfTheLengthAndTheFramesTime) {
  using bitrell::FileKind;
  using bitrell::PathInfo;
  constexpr std::int64_t t = 1797358143123456789; // a frame's time, to the nanosecond
  constexpr std::int64_t second = 1000000000;
  const auto file = [](std::int64_t size, std::int64_t modified) {
    return PathInfo{true, FileKind::regular, size, modified, {}};
  };
  struct Row {
    const char* what;
    PathInfo frame;
    PathInfo output;
    bool complete;
  };
  const Row rows[] = {
      {"the frame's time", file(13, t), file(6, t), true},
      {"newer, as an older version wrote it", file(13, t), file(6, t + 1), false},
      {"a re-delivered frame, older", file(13, t), file(6, t + 5 * second), false},
      {"short", file(13, t), file(5, t), false},
      {"long", file(13, t), file(7, t), false},
      {"a folder", file(13, t), PathInfo{true, FileKind::directory, 6, t, {}}, false},
      {"none", file(13, t), PathInfo{}, false},
      {"no frame", PathInfo{}, file(0, t), false},
      {"empty", file(0, t), file(0, t), true},
      // The output's file system keeps whole seconds (ext4's small inodes, many
      // NAS): cut or rounded, the time is the frame's to that step.
      {"1 s, cut", file(13, t), file(6, 1797358143 * second), true},
      {"1 s, rounded up", file(13, t), file(6, 1797358144 * second), true},
      {"1 s, a second off", file(13, t), file(6, 1797358145 * second), false},
      // FAT's 2 s, and Windows' 100 ns against a nanosecond file system.
      {"2 s", file(13, t), file(6, 1797358142 * second), true},
      {"2 s, two steps off", file(13, t), file(6, 1797358140 * second), false},
      {"100 ns", file(13, t), file(6, 1797358143123456700), true},
      {"100 ns, a step off", file(13, t), file(6, 1797358143123456600), false},
      // The frame on the coarse one, the output exact.
      {"frame in seconds", file(13, 1797358143 * second), file(6, 1797358143 * second), true},
      {"frame in seconds, off", file(13, 1797358143 * second), file(6, 1797358145 * second), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(is_complete(row.frame, row.output, OutputFormat{}), row.complete);
  }
}

TEST(Completeness, ADpxOutputHoldsItsHeaderAndAFrameHasItsSize) {
  using bitrell::FileKind;
  using bitrell::PathInfo;
  constexpr std::int64_t t = 1797358143000000000;
  const auto file = [](std::int64_t size) {
    return PathInfo{true, FileKind::regular, size, t, {}};
  };
  OutputFormat sized;
  sized.size = FrameSize{3, 2}; // 48 bytes a frame, 24 packed
  OutputFormat dpx = sized;
  dpx.dpx = true;
  struct Row {
    const char* what;
    const OutputFormat& format;
    std::int64_t frame, output;
    bool complete;
  };
  const Row rows[] = {
      {"sized, packed words", sized, 48, 24, true},
      {"sized, a frame cut short", sized, 40, 20, false},
      {"DPX: header and words", dpx, 48, 2048 + 24, true},
      {"DPX: the words alone", dpx, 48, 24, false},
      {"DPX: a header too many", dpx, 48, 2 * 2048 + 24, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(is_complete(file(row.frame), file(row.output), row.format), row.complete);
  }
  EXPECT_EQ(sized.size_refusal(48), "");
  EXPECT_EQ(sized.size_refusal(40), "Input file is 40 bytes; a 3x2 frame is 48 bytes");
  EXPECT_EQ(OutputFormat{}.size_refusal(40), "");
}

TEST(Completeness, TheStepATimeShows) {
  const std::pair<std::int64_t, std::int64_t> rows[] = {
      {1797358142000000000, 2000000000}, {1797358143000000000, 1000000000},
      {1797358143120000000, 10000000},   {1797358143123000000, 1000000},
      {1797358143123456000, 1000},       {1797358143123456700, 100},
      {1797358143123456789, 1},          {0, 2000000000},
      {-1000000000, 1000000000},
  };
  for (const auto& [time, step] : rows) {
    SCOPED_TRACE(time);
    EXPECT_EQ(time_step(time), step);
  }
}

TEST(TemporaryNames, HostAndProcessAndShortenedOnlyWhenTooLong) {
  const std::string marker = ".partial-node7-";
  EXPECT_EQ(generic(temporary_path("out/a.rgb10", "node7", 4242)),
            "out/a.rgb10.partial-node7-4242");
  // Names that fit keep their whole output's name, whatever the process id.
  const std::string fits(255 - marker.size() - 20, 'x');
  EXPECT_EQ(generic(temporary_path(fits, "node7", 1)), fits + marker + "1");
  // Longer ones are cut to fit with the widest id, not inside a character, and
  // two that share their start stay apart. (Windows counts UTF-16 units: each
  // e-acute is one there, two bytes elsewhere.)
  std::string long_name(120, 'a');
  for (int i = 0; i < 100; ++i) {
    long_name += "\xc3\xa9"; // e-acute
  }
  const std::string other = long_name + "b";
  long_name += "c";
  const fs::path one = temporary_path(path_of(long_name), "node7", 99999999999);
  const fs::path two = temporary_path(path_of(other), "node7", 99999999999);
  EXPECT_NE(one, two);
  EXPECT_LE(one.filename().native().size(), 255U);
  const std::string text = display(one);
  const std::string stem = text.substr(0, text.find(marker));
  EXPECT_EQ(long_name.rfind(stem.substr(0, stem.size() - 9), 0), 0U); // the name's own start
  EXPECT_EQ(stem[stem.size() - 9], '~');
  EXPECT_NE(static_cast<unsigned char>(stem[stem.size() - 10]), 0xc3U); // a whole character
}

} // namespace
