// The rules of a delivery's DPX files: what a header must say, read back from
// one this tool writes, and how a sequence's files must agree.

#include "dpx_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

constexpr std::int64_t file_bytes = 2048 + 4 * 2 * 4; // a 4 x 2 picture

// The facts of the header this tool writes for frame `number` of a 4 x 2
// sequence at 25 frames a second, 10:00:00:00 on frame 1.
DpxFacts written(std::int64_t number) {
  DpxFields fields;
  fields.size = {4, 2};
  fields.frame_name = "A001C003";
  fields.frame_number = number;
  fields.choices.frame_rate = FrameRate{25, 1};
  fields.time_code = timecode_after({10, 0, 0, 0, false}, number - 1, {25, 1}).bcd({25, 1});
  return dpx_facts(dpx_header(fields));
}

TEST(DpxCheck, AHeaderThisToolWritesHasNoProblem) {
  const DpxFacts facts = written(7);
  EXPECT_EQ(facts.width, 4U);
  EXPECT_EQ(facts.frame_position, 7U);
  EXPECT_EQ(facts.source_name, "A001C003");
  EXPECT_EQ(facts.frame_rate, 25.0f);
  EXPECT_EQ(facts.time_code, 0x10000006U);
  EXPECT_TRUE(header_problems(facts, file_bytes).empty());
}

TEST(DpxCheck, EachFieldThatDiffersIsNamed) {
  struct Row {
    std::function<void(DpxFacts&)> change;
    std::int64_t length;
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {[](DpxFacts& f) { f.magic = 0x58504453; },
       file_bytes,
       {"not a DPX file this tool vouches for: its magic number is 0x58504453, not SDPX's"}},
      {[](DpxFacts& f) { f.version = "V3.0"; }, file_bytes, {"version \"V3.0\", not V2.0 or V1.0"}},
      {[](DpxFacts& f) { f.orientation = 2; },
       file_bytes,
       {"orientation 2, not 0 (left to right, top to bottom)"}},
      {[](DpxFacts& f) { f.elements = 3; }, file_bytes, {"image elements: 3, not 1 (one)"}},
      {[](DpxFacts& f) { f.descriptor = 51; }, file_bytes, {"descriptor 51, not 50 (RGB)"}},
      {[](DpxFacts& f) { f.bits = 16; }, file_bytes, {"bit depth 16, not 10 (10 bits)"}},
      {[](DpxFacts& f) { f.packing = 0; },
       file_bytes,
       {"packing 0, not 1 (filled to 32 bits, method A)"}},
      {[](DpxFacts& f) { f.encoding = 1; }, file_bytes, {"encoding 1, not 0 (none)"}},
      {[](DpxFacts& f) { f.width = 0; }, file_bytes, {"a size of 0x2, which holds no picture"}},
      {[](DpxFacts&) {},
       file_bytes + 4,
       {"its header gives a file of 2080 bytes, but it has 2084",
        "a 4x2 picture is 32 bytes after the header, but the file has 36"}},
      {[](DpxFacts& f) { f.width = f.height = 0xffffffffU; },
       file_bytes,
       {"a 4294967295x4294967295 picture is larger than a DPX file can be"}},
  };
  for (const Row& row : rows) {
    DpxFacts facts = written(1);
    row.change(facts);
    EXPECT_EQ(header_problems(facts, row.length), row.problems);
  }
  // No DPX file: its magic number alone is named, not the rest of its header.
  DpxFacts other = written(1);
  other.magic = 0;
  other.bits = 16;
  other.width = 0;
  EXPECT_EQ(
      header_problems(other, file_bytes),
      (std::vector<std::string>{
          "not a DPX file this tool vouches for: its magic number is 0x00000000, not SDPX's"}));
}

TEST(DpxCheck, ASequenceRunsOnAndStaysAlike) {
  SequenceCheck sequence;
  std::vector<std::string> problems;
  for (std::int64_t n = 1; n <= 3; ++n) {
    sequence.add(written(n), n, problems);
  }
  // A gap: frame 5 after 3 is counted on by two frames.
  sequence.add(written(5), 5, problems);
  EXPECT_TRUE(problems.empty()) << problems[0];

  DpxFacts moved = written(6);
  moved.time_code = Timecode{10, 0, 0, 9, false}.bcd({25, 1}); // 10:00:00:05 runs on
  moved.frame_position = 60;
  moved.source_name = "A001C004";
  moved.frame_rate = 24.0f;
  sequence.add(moved, 6, problems);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "frame position 60, but its name says 6",
                          "frame rate 24, but the first file's is 25",
                          "source name \"A001C004\", but the first file's is \"A001C003\"",
                          "time code 10:00:00:09, but 10:00:00:05 runs on from the file before"}));
  // The next is counted on from the file before, as it says: one break, one line.
  problems.clear();
  DpxFacts after = written(7);
  after.time_code = Timecode{10, 0, 0, 10, false}.bcd({25, 1});
  sequence.add(after, 7, problems);
  DpxFacts none = written(8);
  none.time_code.reset();
  sequence.add(none, 8, problems);
  EXPECT_EQ(problems, (std::vector<std::string>{"no time code, but the first file has one"}));
}

TEST(DpxCheck, ASequencesFramesMayEachBeNamedByTheirOwnFiles) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::int64_t, std::string>> files; // name's number, source name
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {"one name", {{1, "A001C003"}, {2, "A001C003"}, {3, "A001C003"}}, {}},
      {"each frame's own file", {{1, "shot.0001.rgba16"}, {2, "shot.0002.rgba16"}}, {}},
      // Converted with --offset: the sources' numbers run on as the files' do.
      {"sources numbered from another start",
       {{1001, "shot.1.rgba16"}, {1002, "shot.2.rgba16"}, {1010, "shot.10.rgba16"}},
       {}},
      {"a file of another sequence",
       {{1, "shot.0001.rgba16"}, {2, "plate.0002.rgba16"}},
       {"source name \"plate.0002.rgba16\", but the first file's is \"shot.0001.rgba16\""}},
      {"a number that does not run on with the file's",
       {{1, "shot.0001.rgba16"}, {2, "shot.0003.rgba16"}},
       {"source name \"shot.0003.rgba16\", but the first file's is \"shot.0001.rgba16\""}},
      {"another clip's name, its number not the frame's",
       {{1, "A001C003"}, {2, "A001C004"}},
       {"source name \"A001C004\", but the first file's is \"A001C003\""}},
      {"another ending",
       {{1, "shot.0001.rgba16"}, {2, "shot.0002.rgba"}},
       {"source name \"shot.0002.rgba\", but the first file's is \"shot.0001.rgba16\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SequenceCheck sequence;
    std::vector<std::string> problems;
    for (const auto& [number, name] : row.files) {
      DpxFields fields;
      fields.size = {4, 2};
      fields.frame_name = name;
      fields.frame_number = number;
      fields.choices.frame_rate = FrameRate{25, 1};
      sequence.add(dpx_facts(dpx_header(fields)), number, problems);
    }
    EXPECT_EQ(problems, row.problems);
  }
}

// A delivered header against its conversion's: each field the line sets that
// differs is named, in words a user reads (a time code at the conversion's
// rate, the BCD word where there is none); the creator only where chosen.
TEST(DpxCheck, AHeaderIsNamedFieldByFieldAgainstItsConversions) {
  const DpxFacts conversion = written(1);
  struct Row {
    const char* what;
    void (*change)(DpxFacts&);
    bool creator_chosen;
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {"the same", [](DpxFacts&) {}, true, {}},
      {"reference codes",
       [](DpxFacts& f) { f.low_code = 64, f.high_code = 940; },
       false,
       {"reference codes 64 to 940, but the conversion's are 0 to 1023"}},
      {"a time code",
       [](DpxFacts& f) { f.time_code = 0x10000005U; },
       false,
       {"time code 10:00:00:05, but the conversion's is 10:00:00:00"}},
      {"no rate",
       [](DpxFacts& f) {
         f.frame_rate.reset();
         f.time_code.reset();
       },
       false,
       {"frame rate none, but the conversion's is 25",
        "time code none, but the conversion's is 10:00:00:00"}},
      {"user bits",
       [](DpxFacts& f) { f.user_bits = 0x0a1b2c3dU; },
       false,
       {"user bits 0x0a1b2c3d, but the conversion's are none"}},
      {"the creator, not chosen", [](DpxFacts& f) { f.texts[0] = "Lab"; }, false, {}},
      {"the creator, chosen",
       [](DpxFacts& f) { f.texts[0] = "Lab"; },
       true,
       {"creator \"Lab\", but the conversion's is \"\""}},
      {"a slate and a source name",
       [](DpxFacts& f) {
         f.texts[static_cast<std::size_t>(DpxText::slate)] = "Take 2";
         f.source_name = "A002";
       },
       false,
       {"source name \"A002\", but the conversion's is \"A001C003\"",
        "slate \"Take 2\", but the conversion's is \"\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DpxFacts found = conversion;
    row.change(found);
    EXPECT_EQ(conversion_differences(found, conversion, row.creator_chosen), row.problems);
  }
}

// Files whose names hold no number (a list of takes) are counted on one by
// one: their time codes run on by a frame a file.
TEST(DpxCheck, FilesWithoutNumbersRunOnByOneFrameAFile) {
  SequenceCheck sequence;
  std::vector<std::string> problems;
  for (const std::int64_t frame : {0, 1, 2, 3}) {
    DpxFacts facts = written(1);
    facts.frame_position.reset();
    facts.time_code = timecode_after({10, 0, 0, 0, false}, frame, {25, 1}).bcd({25, 1});
    sequence.add(facts, std::nullopt, problems);
  }
  EXPECT_EQ(problems, std::vector<std::string>{});
  DpxFacts late = written(1);
  late.time_code = timecode_after({10, 0, 0, 0, false}, 5, {25, 1}).bcd({25, 1});
  sequence.add(late, std::nullopt, problems);
  EXPECT_EQ(problems, std::vector<std::string>{
                          "time code 10:00:00:05, but 10:00:00:04 runs on from the file before"});
}

TEST(DpxCheck, OneFileWithAWrongTimeCodeIsOneProblem) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::int64_t, std::int64_t>> files; // name's number, time code's frame
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {"one wrong file in the middle",
       {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 20}, {7, 6}},
       {"time code 10:00:00:20, but 10:00:00:05 runs on from the file before"}},
      {"a break, running on from there",
       {{1, 0}, {2, 1}, {3, 20}, {4, 21}, {5, 22}},
       {"time code 10:00:00:20, but 10:00:00:02 runs on from the file before"}},
      {"two wrong files in turn, then right again",
       {{1, 0}, {2, 20}, {3, 30}, {4, 3}},
       {"time code 10:00:00:20, but 10:00:00:01 runs on from the file before",
        "time code 10:00:01:05, but 10:00:00:21 runs on from the file before"}},
      {"two breaks, each running on",
       {{1, 0}, {2, 20}, {3, 21}, {4, 40}, {5, 41}},
       {"time code 10:00:00:20, but 10:00:00:01 runs on from the file before",
        "time code 10:00:01:15, but 10:00:00:22 runs on from the file before"}},
      {"a wrong last file",
       {{1, 0}, {2, 1}, {3, 20}},
       {"time code 10:00:00:20, but 10:00:00:02 runs on from the file before"}},
      {"a wrong file after a gap in the numbers",
       {{1, 0}, {4, 20}, {5, 4}},
       {"time code 10:00:00:20, but 10:00:00:03 runs on from the file before"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SequenceCheck sequence;
    std::vector<std::string> problems;
    for (const auto& [number, frame] : row.files) {
      DpxFacts facts = written(number);
      facts.time_code = timecode_after({10, 0, 0, 0, false}, frame, {25, 1}).bcd({25, 1});
      sequence.add(facts, number, problems);
    }
    EXPECT_EQ(problems, row.problems);
  }
}

} // namespace
