// The grammar of frame sequences: patterns, --frames ranges and --slice.

#include "text/sequence.hpp"

#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace bitrell::frames;

// Forward slashes on every system, so that one expected text serves Windows too.
std::string generic(const fs::path& path) { return path_bytes(path.generic_string()); }

TEST(FramePattern, ParsesTheFieldsForms) {
  struct Row {
    const char* text;
    bool is_pattern;
    const char* frame_12; // the path of frame 12, or the error's start
  };
  // A run of # gives the width by its length, so #### pads 12 to 0012 and a single # leaves it as
  // 12. %% stands for one percent sign. A lone % or %s makes the text a plain name, while a
  // malformed or misplaced number field still counts as a pattern, one that carries an error.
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
    // native() gives the characters in the system's own width, which is wide on Windows.
    const PatternParse parse = parse_pattern(fs::path(row.text).native());
    EXPECT_EQ(parse.is_pattern, row.is_pattern);
    if (!parse.is_pattern) {
      continue;
    }
    if (parse.error.empty()) {
      EXPECT_EQ(generic(parse.pattern.path(12)), row.frame_12);
    } else {
      // rfind from position 0 can match only at the very start, so this tests a prefix and leaves
      // the rest of the message free to change.
      EXPECT_EQ(parse.error.rfind(row.frame_12, 0), 0U) << parse.error;
    }
  }
}

// Matching is the reverse of writing: a name counts only if the pattern would produce exactly that
// name for the number. Otherwise two names, such as shot.7 and shot.07, would stand for the same
// frame.
TEST(FramePattern, MatchesOnlyNamesItWouldWrite) {
  const FramePattern padded = parse_pattern(fs::path("p/shot.%04d.rgba16").native()).pattern;
  const FramePattern bare = parse_pattern(fs::path("p/shot.%d.rgba16").native()).pattern;
  struct Row {
    const FramePattern* pattern;
    const char* name;
    std::int64_t frame; // -1: no match
  };
  // The width 4 is a minimum: 12345 is written with five digits and matches, but 007 is too short,
  // and 01234 is refused because frame 1234 is written without the extra zero.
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
    // The name is given without its folder, although both patterns lie in p/.
    const auto frame = row.pattern->match(fs::path(row.name).native());
    EXPECT_EQ(frame ? *frame : -1, row.frame);
  }
  EXPECT_EQ(generic(padded.folder()), "p");
  // A pattern without a folder gives the current one, not an empty path.
  EXPECT_EQ(generic(parse_pattern(fs::path("s.#.x").native()).pattern.folder()), ".");
}

TEST(NumberInName, DigitsBeforeTheEndingUnlessALetterComesFirst) {
  // The digits may start the name or follow a dot, an underscore or a hyphen. Leading zeros do not
  // count towards the value: 0042 is 42.
  const std::pair<const char*, std::optional<std::int64_t>> rows[] = {
      {"plates/NAME.1001.rgba16", 1001},
      {"NAME_1001.rgba16", 1001},
      {"NAME-0042.rgba16", 42},
      {"1001.rgba16", 1001},
      {"shot.1001.RGBA16", 1001},
      {"v2_1001.rgba16", 1001},
      {"shot_v001.rgba16", std::nullopt}, // a version, not a frame
      {"take2.rgba16", std::nullopt},
      {"shot.rgba16", std::nullopt},
      {"1001/shot.rgba16", std::nullopt},             // a folder's number is not the frame's
      {"shot.1234567890123456.rgba16", std::nullopt}, // too long to be a frame's
  };
  for (const auto& [name, number] : rows) {
    EXPECT_EQ(number_in_name(name), number) << name;
  }
}

TEST(NumberInName, AFramesFileIsItsSequencesPatternAtItsNumber) {
  struct Row {
    const char* name;
    const char* head;
    const char* tail;
    int width;
    std::int64_t number;
  };
  const Row rows[] = {
      {"plates/NAME.0042.rgba16", "plates/NAME.", ".rgba16", 4, 42},
      {"NAME_1001.DPX", "NAME_", ".DPX", 4, 1001},
      {"a/b/7.dpx", "a/b/", ".dpx", 1, 7},
      {"1001", "", "", 4, 1001},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<NumberedFile> numbered = numbered_file(row.name);
    ASSERT_TRUE(numbered);
    // As paths: Windows joins a folder with its own separator.
    EXPECT_EQ(fs::path(numbered->pattern.head), fs::path(row.head));
    EXPECT_EQ(fs::path(numbered->pattern.tail), fs::path(row.tail));
    EXPECT_EQ(numbered->pattern.width, row.width);
    EXPECT_EQ(numbered->number, row.number);
    EXPECT_EQ(numbered->pattern.path(numbered->number), fs::path(row.name));
  }
  EXPECT_FALSE(numbered_file("shot_v001.rgba16"));
}

TEST(FrameRanges, ParsesGoodFormsAndRefusesBadOnes) {
  struct Row {
    const char* text;
    std::vector<std::int64_t> frames; // empty: refused
  };
  // Both ends of a range belong to it, and a step counts from the first: 10-20x4 gives 10, 14 and
  // 18, since 22 lies past the end. One bad or empty item refuses the whole text, so 1, gives no
  // frames at all, not frame 1.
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
    // Frames and error exclude each other: a refused text has a message and no frames, a good one
    // has frames and no message.
    EXPECT_EQ(parse.error.empty(), !row.frames.empty()) << parse.error;
  }
}

TEST(Slices, EveryFrameInExactlyOneSliceOfNearlyEqualSize) {
  // The counts include none at all and fewer frames than slices: 7 frames in 64 slices must give
  // sizes of 0 and 1 only.
  for (std::size_t count : {0U, 1U, 2U, 7U, 100U, 1001U}) {
    for (std::int64_t slices : {1, 2, 3, 7, 64, 1000, 5000}) {
      SCOPED_TRACE(std::to_string(count) + " frames in " + std::to_string(slices));
      std::size_t next = 0;
      for (std::int64_t i = 0; i < slices; ++i) {
        const Slice slice = slice_of(count, i, slices);
        EXPECT_EQ(slice.first, next); // contiguous, in order, no gap or overlap
        const std::size_t size = slice.last - slice.first;
        // No size may stray from the rounded-down share by more than one: 7 frames in 3 slices
        // allow only 2 or 3.
        EXPECT_LE(size, count / static_cast<std::size_t>(slices) + 1);
        EXPECT_GE(size, count / static_cast<std::size_t>(slices));
        next = slice.last;
      }
      // The last slice must end at the count; the checks in the loop alone would not notice frames
      // missing at the end.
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
    // With no more frames than slices, the last slice starts at floor(count - count / N), which is
    // count - 1.
    EXPECT_EQ(last.first, count - 1);
  }
  // Slices worked out apart, in exact integers: floor(I * count / N) to
  // floor((I + 1) * count / N), where I * count passes 2^64.
  struct Row {
    std::size_t count;
    std::int64_t index;
    std::size_t first;
    std::size_t last;
  };
  // In the first row I * 20000 still fits in 64 bits and (I + 1) * 20000 does not, so an overflow
  // would spoil only the slice's end. The rows for 922337199999999 and 922337200000000 lie on
  // either side of a step: the first slice holds frame 9223371, the next is empty.
  const Row rows[] = {
      {20000, 922337203685477, 18446, 18446},
      {20000, most - 2, 19999, 19999},
      {10000000, 922337203685477, 9223372, 9223372},
      {10000000, 922337199999999, 9223371, 9223372},
      {10000000, 922337200000000, 9223372, 9223372},
      {10000000, most - 2, 9999999, 9999999},
      {1, 922337203685477, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " frames, slice " + std::to_string(row.index));
    const Slice slice = slice_of(row.count, row.index, most);
    EXPECT_EQ(slice.first, row.first);
    EXPECT_EQ(slice.last, row.last);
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
    const std::optional<SliceOf> slice = parse_slice(row.text);
    EXPECT_EQ(slice.has_value(), row.good);
    if (slice && row.good) {
      EXPECT_EQ(slice->index, row.index);
      EXPECT_EQ(slice->slices, row.slices);
    }
  }
}

} // namespace
