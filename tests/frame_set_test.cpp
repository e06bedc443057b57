// The batch command's rules that need no files: patterns, ranges, output names,
// the completeness rule, slices and the progress line.

#include "frame_job.hpp"
#include "frame_set.hpp"
#include "progress_line.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

std::string generic(const fs::path& path) { return display(path.generic_string()); }

TEST(FramePattern, ParsesTheFieldsForms) {
  struct Row {
    const char* text;
    bool is_pattern;
    const char* frame_12; // the path of frame 12, or the error's start
  };
  const Row rows[] = {
      {"shot.%04d.rgba16", true, "shot.0012.rgba16"},
      {"a/b/shot_v001.%d.rgba16", true, "a/b/shot_v001.12.rgba16"},
      {"shot.####.rgba16", true, "shot.0012.rgba16"},
      {"shot.#.rgba16", true, "shot.12.rgba16"},
      {"100%%.%02d.rgba16", true, "100%.12.rgba16"},
      {"plain.rgba16", false, ""},
      {"50%.rgba16", false, ""},
      {"shot.%s.rgba16", false, ""},
      {"shot.%4d.rgba16", true, "write the frame number as %d or %0Nd"},
      {"shot.%04d.%04d.rgba16", true, "more than one frame number"},
      {"take%02d/shot.rgba16", true, "the frame number must be in the file's name"},
      {"shot.%00d.rgba16", true, "the frame number's width"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const PatternParse parse = parse_pattern(fs::path(row.text).native());
    EXPECT_EQ(parse.is_pattern, row.is_pattern);
    if (!parse.is_pattern) {
      continue;
    }
    if (parse.error.empty()) {
      EXPECT_EQ(generic(parse.pattern.path(12)), row.frame_12);
    } else {
      EXPECT_EQ(parse.error.rfind(row.frame_12, 0), 0U) << parse.error;
    }
  }
}

TEST(FramePattern, MatchesOnlyNamesItWouldWrite) {
  const FramePattern padded = parse_pattern(fs::path("p/shot.%04d.rgba16").native()).pattern;
  const FramePattern bare = parse_pattern(fs::path("p/shot.%d.rgba16").native()).pattern;
  struct Row {
    const FramePattern* pattern;
    const char* name;
    std::int64_t frame; // -1: no match
  };
  const Row rows[] = {
      {&padded, "shot.1001.rgba16", 1001},   {&padded, "shot.0007.rgba16", 7},
      {&padded, "shot.12345.rgba16", 12345}, {&padded, "shot.007.rgba16", -1},
      {&padded, "shot.01234.rgba16", -1},    {&padded, "shot..rgba16", -1},
      {&padded, "shot.12a4.rgba16", -1},     {&padded, "shot.1001.rgb10", -1},
      {&padded, "take.1001.rgba16", -1},     {&bare, "shot.7.rgba16", 7},
      {&bare, "shot.07.rgba16", -1},         {&bare, "shot.0.rgba16", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto frame = row.pattern->match(fs::path(row.name).native());
    EXPECT_EQ(frame ? *frame : -1, row.frame);
  }
  EXPECT_EQ(generic(padded.folder()), "p");
  EXPECT_EQ(generic(parse_pattern(fs::path("s.#.x").native()).pattern.folder()), ".");
}

TEST(FrameRanges, ParsesGoodFormsAndRefusesBadOnes) {
  struct Row {
    const char* text;
    std::vector<std::int64_t> frames; // empty: refused
  };
  const Row rows[] = {
      {"1001-1005", {1001, 1002, 1003, 1004, 1005}},
      {"1,3,10-12", {1, 3, 10, 11, 12}},
      {"10-20x4", {10, 14, 18}},
      {"7", {7}},
      {"0-0", {0}},
      {"5-5x3", {5}},
      {"", {}},
      {"1,", {}},
      {",1", {}},
      {"1,,2", {}},
      {"10-5", {}},
      {"-3", {}},
      {"1-", {}},
      {"1-10x0", {}},
      {"1-10x", {}},
      {"a-b", {}},
      {" 1", {}},
      {"1.5", {}},
      {"99999999999999999999", {}},
      {"0-99999999999", {}}, // more frames than any run may name
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const RangeParse parse = parse_ranges(row.text);
    EXPECT_EQ(parse.frames, row.frames);
    EXPECT_EQ(parse.error.empty(), !row.frames.empty()) << parse.error;
  }
}

TEST(OutputNames, EndingAndPlaceUnderAFolder) {
  const std::pair<const char*, const char*> names[] = {
      {"frames/a.rgba16", "a.rgb10"},
      {"a.raw", "a.raw.rgb10"},
      {"SHOT.0001.RGBA16", "SHOT.0001.RGB10"},
      {"a.Rgba16", "a.rgb10"},
      {".rgba16", ".rgb10"},
      {"a.rgba16.bak", "a.rgba16.bak.rgb10"},
  };
  for (const auto& [frame, output] : names) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(generic(output_file_name(frame)), output);
  }
  const std::pair<const char*, const char*> places[] = {
      {"shots/a.rgba16", "shots/a.rgba16"}, {"/plates/shots/a.rgba16", "plates/shots/a.rgba16"},
      {"../../a.rgba16", "a.rgba16"},       {"./x/../y/a.rgba16", "y/a.rgba16"},
      {"x/../../a.rgba16", "a.rgba16"},
  };
  for (const auto& [path, place] : places) {
    SCOPED_TRACE(path);
    EXPECT_EQ(generic(relative_under(path)), place);
  }
}

TEST(OutputNames, ListsSplitOnLinesOrNuls) {
  const std::string lines = "a.rgba16\n\nb c.rgba16\nlast";
  const std::vector<fs::path> by_line = list_paths(lines, false);
  ASSERT_EQ(by_line.size(), 3U);
  EXPECT_EQ(by_line[1], fs::path("b c.rgba16"));
  const std::string nuls("x\ny.rgba16\0\0z.rgba16\0", 21);
  const std::vector<fs::path> by_nul = list_paths(nuls, true);
  ASSERT_EQ(by_nul.size(), 2U);
  EXPECT_EQ(by_nul[0], fs::path("x\ny.rgba16"));
}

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
    EXPECT_EQ(is_complete(row.frame, row.output), row.complete);
  }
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
  const std::string marker = temporary_marker("node7");
  EXPECT_EQ(generic(temporary_path("out/a.rgb10", marker, 4242)), "out/a.rgb10.partial-node7-4242");
  // Names that fit keep their whole output's name, whatever the process id.
  const std::string fits(255 - marker.size() - 20, 'x');
  EXPECT_EQ(generic(temporary_path(fits, marker, 1)), fits + marker + "1");
  // Longer ones are cut to fit with the widest id, not inside a character, and
  // two that share their start stay apart. (Windows counts UTF-16 units: each
  // e-acute is one there, two bytes elsewhere.)
  std::string long_name(120, 'a');
  for (int i = 0; i < 100; ++i) {
    long_name += "\xc3\xa9"; // e-acute
  }
  const std::string other = long_name + "b";
  long_name += "c";
  const fs::path one = temporary_path(path_of(long_name), marker, 99999999999);
  const fs::path two = temporary_path(path_of(other), marker, 99999999999);
  EXPECT_NE(one, two);
  EXPECT_LE(one.filename().native().size(), 255U);
  const std::string text = display(one);
  const std::string stem = text.substr(0, text.find(marker));
  EXPECT_EQ(long_name.rfind(stem.substr(0, stem.size() - 9), 0), 0U); // the name's own start
  EXPECT_EQ(stem[stem.size() - 9], '~');
  EXPECT_NE(static_cast<unsigned char>(stem[stem.size() - 10]), 0xc3U); // a whole character
}

TEST(Escaping, NoNameBreaksOrForgesALine) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain name.rgba16", "plain name.rgba16"},
      {"a\n9 frames: 9 converted", "a\\n9 frames: 9 converted"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      {std::string("nul\0bell\a\x1b[31m\x7f", 15), "nul\\x00bell\\x07\\x1b[31m\\x7f"},
      {"\xc3\xbc"
       "n\xc3\xaf"
       "c\xc3\xb6"
       "d\xc3\xa9",
       "\xc3\xbc"
       "n\xc3\xaf"
       "c\xc3\xb6"
       "d\xc3\xa9"}, // UTF-8 as it is
#ifdef _WIN32
      {"a\\b", "a\\b"}, // a separator: Windows names hold no control characters
#else
      {"a\\nb", "a\\\\nb"}, // a backslash and an n: not a line break
#endif
  };
  for (const auto& [text, escaped] : rows) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(escape(text), escaped);
  }
}

TEST(Slices, EveryFrameInExactlyOneSliceOfNearlyEqualSize) {
  for (std::size_t count : {0U, 1U, 2U, 7U, 100U, 1001U}) {
    for (std::int64_t slices : {1, 2, 3, 7, 64, 1000, 5000}) {
      SCOPED_TRACE(std::to_string(count) + " frames in " + std::to_string(slices));
      std::size_t next = 0;
      for (std::int64_t i = 0; i < slices; ++i) {
        const Slice slice = slice_of(count, i, slices);
        EXPECT_EQ(slice.first, next); // contiguous, in order, no gap or overlap
        const std::size_t size = slice.last - slice.first;
        EXPECT_LE(size, count / static_cast<std::size_t>(slices) + 1);
        EXPECT_GE(size, count / static_cast<std::size_t>(slices));
        next = slice.last;
      }
      EXPECT_EQ(next, count);
    }
  }
}

TEST(Slices, HugeCountsOfSlicesDoNotOverflow) {
  // The largest N the parser takes: the last slice holds the last frame, and
  // every slice lies within the frames.
  constexpr std::int64_t most = 999999999999999;
  for (const std::size_t count : {std::size_t{1}, std::size_t{20000}, std::size_t{10000000}}) {
    SCOPED_TRACE(count);
    const Slice last = slice_of(count, most - 1, most);
    EXPECT_EQ(last.last, count);
    EXPECT_EQ(last.first, count - 1);
    for (const std::int64_t i : {std::int64_t{0}, std::int64_t{922337203685477}, most - 2}) {
      const Slice slice = slice_of(count, i, most);
      EXPECT_LE(slice.first, slice.last);
      EXPECT_LE(slice.last, count);
      EXPECT_EQ(slice.first, static_cast<std::size_t>(static_cast<long double>(i) * count / most));
    }
  }
}

TEST(Slices, ParsesIndexOverCount) {
  struct Row {
    const char* text;
    bool good;
    std::int64_t index;
    std::int64_t slices;
  };
  const Row rows[] = {{"0/1", true, 0, 1},  {"3/4", true, 3, 4}, {"4/4", false, 0, 0},
                      {"0/0", false, 0, 0}, {"1", false, 0, 0},  {"-1/4", false, 0, 0},
                      {"/4", false, 0, 0},  {"1/", false, 0, 0}, {"1/4/", false, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::int64_t index = -1;
    std::int64_t slices = -1;
    EXPECT_EQ(parse_slice(row.text, index, slices), row.good);
    if (row.good) {
      EXPECT_EQ(index, row.index);
      EXPECT_EQ(slices, row.slices);
    }
  }
}

TEST(ProgressLine, FieldsDropFromTheRightToFitTheWidth) {
  Progress progress;
  progress.frames_done = 120;
  progress.frames_total = 2000;
  progress.failed = 3;
  progress.bytes = 1900000000;
  progress.elapsed = 12.0;
  progress.left = 160.0;
  const std::string whole = "120/2000 frames  3 failed  1.90 GB  158 MB/s  0:12 elapsed  2:40 left";
  EXPECT_EQ(progress_line(progress, 200), whole);
  EXPECT_EQ(progress_line(progress, static_cast<int>(whole.size())), whole);
  EXPECT_EQ(progress_line(progress, static_cast<int>(whole.size()) - 1),
            "120/2000 frames  3 failed  1.90 GB  158 MB/s  0:12 elapsed");
  EXPECT_EQ(progress_line(progress, 30), "120/2000 frames  3 failed");
  EXPECT_EQ(progress_line(progress, 10), "120/2000 f");
  progress.failed = 0;
  progress.left = -1.0;
  progress.elapsed = 3725.0;
  EXPECT_EQ(progress_line(progress, 200),
            "120/2000 frames  1.90 GB  510 kB/s  1:02:05 elapsed  --:-- left");
}

TEST(ProgressLine, BytesInThreeDigits) {
  const std::pair<double, const char*> rows[] = {
      {0, "0 B"},           {999, "999 B"},        {1000, "1.00 kB"},     {9994, "9.99 kB"},
      {9996, "10.0 kB"},    {16600000, "16.6 MB"}, {999400000, "999 MB"}, {999600000, "1.00 GB"},
      {2.07e12, "2.07 TB"},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(format_bytes(bytes), text);
  }
}

} // namespace
