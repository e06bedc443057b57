// How a sequence's DPX files must agree: each alike with the first, in its
// place, its time code running on from the file before; and what the files
// are, said once as a QC report says it.

#include "check/sequence_check.hpp"

#include "dpx_headers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;
using namespace bitrell::testing;

// A summary of the files of `vendors` (each a file's header) as a sequence
// numbered from 1: SequenceCheck::summary.
std::string summary_of(const std::vector<Vendor>& vendors) {
  SequenceCheck sequence;
  std::vector<FileProblem> problems;
  std::int64_t number = 0;
  for (const Vendor& v : vendors) {
    ++number;
    DpxFacts facts = vendor_facts(v, 8252);
    if (facts.time_code) {
      facts.time_code = *facts.time_code + static_cast<std::uint32_t>(number - 1);
    }
    facts.frame_position.reset();
    sequence.add(facts, number, problems);
  }
  return sequence.summary();
}

TEST(SequenceCheck, AFileOfAnotherDepthOrderOrOffsetInASequenceIsNamed) {
  struct Row {
    std::function<void(Vendor&)> change;
    std::string problem;
  };
  const Row rows[] = {
      {[](Vendor& v) { v.elements[0].bits = 12; }, "bit depth 12, but the first file's is 10"},
      {[](Vendor& v) { v.little_endian = true; },
       "byte order little-endian, but the first file's is big-endian"},
      {[](Vendor& v) { v.image_offset = 2048; }, "image offset 2048, but the first file's is 8192"},
      {[](Vendor& v) { v.elements[0].packing = 2; }, "packing 2, but the first file's is 1"},
      {[](Vendor& v) { v.elements[0].descriptor = 51; },
       "descriptor 51, but the first file's is 50"},
  };
  for (const Row& row : rows) {
    SequenceCheck sequence;
    std::vector<FileProblem> problems;
    sequence.add(vendor_facts(Vendor{}, 8252), 86400, problems);
    Vendor other;
    row.change(other);
    DpxFacts facts = vendor_facts(other, 8252);
    facts.frame_position = 86401;
    facts.time_code = 0x01000001U;
    sequence.add(facts, 86401, problems);
    EXPECT_EQ(texts(problems), std::vector<std::string>{row.problem});
  }
}

TEST(SequenceCheck, ASequenceRunsOnAndStaysAlike) {
  SequenceCheck sequence;
  std::vector<FileProblem> problems;
  for (std::int64_t n = 1; n <= 3; ++n) {
    sequence.add(written(n), n, problems);
  }
  // A gap: frame 5 after 3 is counted on by two frames.
  sequence.add(written(5), 5, problems);
  EXPECT_TRUE(problems.empty()) << problems[0].text;

  DpxFacts moved = written(6);
  moved.time_code = Timecode{10, 0, 0, 9, false}.bcd({25, 1}); // 10:00:00:05 runs on
  moved.frame_position = 60;
  moved.source_name = "A001C004";
  moved.frame_rate = 24.0f;
  sequence.add(moved, 6, problems);
  EXPECT_EQ(
      texts(problems),
      (std::vector<std::string>{
          "frame position 60, but its name says 6", "frame rate 24, but the first file's is 25",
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
  EXPECT_EQ(texts(problems),
            (std::vector<std::string>{"no time code, but the first file has one"}));
}

TEST(SequenceCheck, ASequencesFramesMayEachBeNamedByTheirOwnFiles) {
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
    std::vector<FileProblem> problems;
    for (const auto& [number, name] : row.files) {
      DpxFields fields;
      fields.size = {4, 2};
      fields.frame_name = name;
      fields.frame_number = number;
      fields.choices.frame_rate = FrameRate{25, 1};
      sequence.add(dpx_facts(dpx_header(fields)), number, problems);
    }
    EXPECT_EQ(texts(problems), row.problems);
  }
}

// Files whose names hold no number (a list of takes) are counted on one by
// one: their time codes run on by a frame a file.
TEST(SequenceCheck, FilesWithoutNumbersRunOnByOneFrameAFile) {
  SequenceCheck sequence;
  std::vector<FileProblem> problems;
  for (const std::int64_t frame : {0, 1, 2, 3}) {
    DpxFacts facts = written(1);
    facts.frame_position.reset();
    facts.time_code = timecode_after({10, 0, 0, 0, false}, frame, {25, 1}).bcd({25, 1});
    sequence.add(facts, std::nullopt, problems);
  }
  EXPECT_EQ(texts(problems), std::vector<std::string>{});
  DpxFacts late = written(1);
  late.time_code = timecode_after({10, 0, 0, 0, false}, 5, {25, 1}).bcd({25, 1});
  sequence.add(late, std::nullopt, problems);
  EXPECT_EQ(texts(problems),
            std::vector<std::string>{
                "time code 10:00:00:05, but 10:00:00:04 runs on from the file before"});
}

TEST(SequenceCheck, OneFileWithAWrongTimeCodeIsOneProblem) {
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
    std::vector<FileProblem> problems;
    for (const auto& [number, frame] : row.files) {
      DpxFacts facts = written(number);
      facts.time_code = timecode_after({10, 0, 0, 0, false}, frame, {25, 1}).bcd({25, 1});
      sequence.add(facts, number, problems);
    }
    EXPECT_EQ(texts(problems), row.problems);
  }
}

TEST(SequenceCheck, ASequenceIsSaidAsAQcReportListsIt) {
  Vendor little;
  little.little_endian = true;
  Vendor two; // RGB and a packed 8-bit alpha
  two.elements.push_back(Element{4, 8, 0, 0, 0xffffffffU, 0, 0});
  Vendor luma;
  luma.elements[0] = Element{6, 12, 2, 0, 0xffffffffU, 0, 0};
  Vendor packed;
  packed.elements[0] = Element{51, 10, 0, 0, 0xffffffffU, 0, 0};
  Vendor deep;
  deep.elements[0].bits = 16;
  Vendor early; // its image data at 1664: no film or television header
  early.image_offset = 1664;
  struct Row {
    const char* what;
    std::vector<Vendor> files;
    std::string said;
  };
  const Row rows[] = {
      {"none", {}, ""},
      {"one",
       {Vendor{}},
       "5x3 RGB 10-bit filled (method A), big-endian, 24 fps, time code 01:00:00:00"},
      {"three",
       {Vendor{}, Vendor{}, Vendor{}},
       "5x3 RGB 10-bit filled (method A), big-endian, 24 fps, time code 01:00:00:00 to "
       "01:00:00:02"},
      {"little-endian",
       {little},
       "5x3 RGB 10-bit filled (method A), little-endian, 24 fps, "
       "time code 01:00:00:00"},
      {"two elements",
       {two},
       "5x3 RGB 10-bit filled (method A) + A 8-bit, big-endian, 24 fps, time code 01:00:00:00"},
      {"luma of 12 bits, method B",
       {luma},
       "5x3 luma 12-bit filled (method B), big-endian, 24 fps, time code 01:00:00:00"},
      {"RGBA packed",
       {packed},
       "5x3 RGBA 10-bit packed, big-endian, 24 fps, time code 01:00:00:00"},
      {"16 bits, whose packing says nothing",
       {deep},
       "5x3 RGB 16-bit, big-endian, 24 fps, time "
       "code 01:00:00:00"},
      {"no industry headers",
       {early, early},
       "5x3 RGB 10-bit filled (method A), big-endian, no frame rate, no time code"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(summary_of(row.files), row.said);
  }
}

TEST(SequenceCheck, EveryElementOfASequencesFilesIsComparedWithTheFirsts) {
  Vendor two;
  two.elements.push_back(Element{4, 8, 0, 0, 0xffffffffU, 0, 0});
  Vendor deeper_alpha = two;
  deeper_alpha.elements[1].bits = 16;
  struct Row {
    const char* what;
    Vendor first, next;
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {"another count", Vendor{}, two, {"image elements: 2, but the first file's is 1"}},
      {"the second's depth",
       two,
       deeper_alpha,
       {"image element 2: bit depth 16, but the first file's is 8"}},
      {"alike", two, two, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SequenceCheck sequence;
    std::vector<FileProblem> problems;
    DpxFacts first = vendor_facts(row.first, 8252);
    first.time_code.reset();
    first.frame_position.reset();
    sequence.add(first, 1, problems);
    DpxFacts next = vendor_facts(row.next, 8252);
    next.time_code.reset();
    next.frame_position.reset();
    sequence.add(next, 2, problems);
    EXPECT_EQ(texts(problems), row.problems);
  }
}

TEST(SequenceCheck, AFramePositionOffAlikeInEveryFileIsNamedAlike) {
  // A compositing system's files, each frame position its name's number
  // plus one offset: each file's words differ, their shared words do not.
  SequenceCheck sequence;
  std::vector<FileProblem> problems;
  for (std::int64_t number = 1001; number <= 1003; ++number) {
    DpxFacts facts = written(number);
    facts.frame_position = static_cast<std::uint32_t>(number + 31894);
    sequence.add(facts, number, problems);
  }
  DpxFacts behind = written(1004);
  behind.frame_position = 1000;
  sequence.add(behind, 1004, problems);
  ASSERT_EQ(problems.size(), 4U);
  EXPECT_EQ(problems[0].text, "frame position 32895, but its name says 1001");
  EXPECT_EQ(problems[2].text, "frame position 32897, but its name says 1003");
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(problems[k].alike(), "frame position its name's number + 31894");
  }
  EXPECT_EQ(problems[3].alike(), "frame position its name's number - 4");
}

} // namespace
