// The rules of a delivery's DPX files: what a header must say, read back from
// one this tool writes, and how a sequence's files must agree.

#include "check/dpx_check.hpp"
#include "check/sequence_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

// The words of each problem a sequence's file adds.
std::vector<std::string> texts(const std::vector<FileProblem>& problems) {
  std::vector<std::string> words;
  for (const FileProblem& problem : problems) {
    words.push_back(problem.text);
  }
  return words;
}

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
  EXPECT_TRUE(dpx_problems(facts, file_bytes).empty());
  EXPECT_TRUE(own_format_problems(facts, file_bytes).empty());
}

// A DPX header as other makers write one, in either byte order: the fields a
// check reads, at SMPTE 268M's places, written here from the standard.
struct Element {
  std::uint8_t descriptor = 50, bits = 10;
  std::uint16_t packing = 1, encoding = 0;
  std::uint32_t data_offset = 0xffffffffU, line_padding = 0, image_padding = 0;
};
struct Vendor {
  bool little_endian = false;
  std::uint32_t image_offset = 8192, industry_bytes = 384;
  std::uint32_t width = 5, height = 3;
  std::vector<Element> elements{Element{}};
  std::uint16_t counted = 0; // the elements the header counts; 0: as many as it has
};

std::array<unsigned char, dpx_header_bytes> vendor_header(const Vendor& v) {
  std::array<unsigned char, dpx_header_bytes> h{};
  h.fill(0x5a); // what lies beyond a header that ends early: never read as a field
  const auto u32 = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
      h[at + (v.little_endian ? i : 3 - i)] = static_cast<unsigned char>(value >> (8 * i));
    }
  };
  const auto u16 = [&](std::size_t at, std::uint16_t value) {
    h[at + (v.little_endian ? 0 : 1)] = static_cast<unsigned char>(value);
    h[at + (v.little_endian ? 1 : 0)] = static_cast<unsigned char>(value >> 8);
  };
  const auto text = [&](std::size_t at, std::size_t size, const std::string& value) {
    std::fill_n(h.begin() + static_cast<std::ptrdiff_t>(at), size, 0);
    std::copy(value.begin(), value.end(), h.begin() + static_cast<std::ptrdiff_t>(at));
  };
  u32(0, 0x53445058U); // "SDPX", in the file's order
  u32(4, v.image_offset);
  text(8, 8, "V1.0");
  u32(16, 0); // the file's size: set by the caller
  u32(24, 1664);
  u32(28, v.industry_bytes);
  std::fill_n(h.begin() + 36, 1408 - 36, 0);
  u16(768, 0);
  u16(770, v.counted != 0 ? v.counted : static_cast<std::uint16_t>(v.elements.size()));
  u32(772, v.width);
  u32(776, v.height);
  for (std::size_t k = 0; k < v.elements.size(); ++k) {
    const std::size_t at = 780 + 72 * k;
    const Element& e = v.elements[k];
    u32(at + 12, 1023);
    h[at + 20] = e.descriptor;
    h[at + 23] = e.bits;
    u16(at + 24, e.packing);
    u16(at + 26, e.encoding);
    u32(at + 28, e.data_offset);
    u32(at + 32, e.line_padding);
    u32(at + 36, e.image_padding);
  }
  if (v.image_offset >= 1664) {
    std::fill_n(h.begin() + 1408, 256, 0);
    text(1432, 100, "reel_7");
  }
  if (v.image_offset >= 1920) {
    std::fill_n(h.begin() + 1664, 256, 0xff);
    u32(1712, 86400);
    const float rate = 24.0F;
    u32(1724, std::bit_cast<std::uint32_t>(rate));
  }
  if (v.image_offset >= 2048) {
    std::fill_n(h.begin() + 1920, 128, 0xff);
    u32(1920, 0x01000000U);
  }
  return h;
}

DpxFacts vendor_facts(const Vendor& v, std::uint32_t file_size) {
  std::array<unsigned char, dpx_header_bytes> header = vendor_header(v);
  for (std::size_t i = 0; i < 4; ++i) {
    header[16 + (v.little_endian ? i : 3 - i)] = static_cast<unsigned char>(file_size >> (8 * i));
  }
  return dpx_facts(header);
}

TEST(DpxCheck, EitherByteOrderReadsTheSameFacts) {
  for (const bool little : {false, true}) {
    SCOPED_TRACE(little);
    Vendor v;
    v.little_endian = little;
    const DpxFacts facts = vendor_facts(v, 8192 + 60);
    EXPECT_EQ(facts.little_endian, little);
    EXPECT_EQ(facts.magic, little ? 0x58504453U : 0x53445058U);
    EXPECT_EQ((std::vector<std::uint32_t>{facts.image_offset, facts.file_bytes, facts.width,
                                          facts.height, facts.bits, facts.packing}),
              (std::vector<std::uint32_t>{8192, 8252, 5, 3, 10, 1}));
    EXPECT_EQ(facts.source_name, "reel_7");
    EXPECT_EQ(facts.frame_position, 86400U);
    EXPECT_EQ(facts.frame_rate, 24.0F);
    EXPECT_EQ(facts.time_code, 0x01000000U);
    EXPECT_EQ(facts.user_bits, std::nullopt); // all ones: undefined
    EXPECT_TRUE(dpx_problems(facts, 8252).empty());
    // A header that ends at 1664 has no film or television header: what lies
    // there is the picture, never a frame position or a time code.
    v.image_offset = 1664;
    v.industry_bytes = 0;
    const DpxFacts early = vendor_facts(v, 1664 + 60);
    EXPECT_FALSE(early.film_header);
    EXPECT_EQ(early.frame_position, std::nullopt);
    EXPECT_EQ(early.frame_rate, std::nullopt);
    EXPECT_EQ(early.time_code, std::nullopt);
    EXPECT_EQ(early.source_name, "reel_7");
    EXPECT_TRUE(dpx_problems(early, 1664 + 60).empty());
  }
}

TEST(DpxCheck, EachPackingDepthAndElementNeedsItsBytes) {
  // A 5 x 3 picture: each form's bytes worked out from the standard's words.
  struct Row {
    const char* what;
    std::vector<Element> elements;
    std::uint32_t bytes; // after the image offset
  };
  const Row rows[] = {
      {"RGB, 10 bits, filled (method A)", {Element{}}, 3 * 20}, // 15 values: 5 words
      {"RGB, 10 bits, filled (method B)", {Element{50, 10, 2}}, 3 * 20},
      // Packed, the bits run on from line to line: 45 values of 10 bits are 57 bytes.
      {"RGB, 10 bits, packed", {Element{50, 10, 0}}, 57},
      {"RGB, 12 bits, filled", {Element{50, 12, 1}}, 3 * 32}, // 30 bytes: 8 words a line
      {"RGB, 12 bits, packed", {Element{50, 12, 0}}, 68},     // 540 bits
      {"RGB, 16 bits", {Element{50, 16, 0}}, 3 * 30},
      {"RGB, 8 bits", {Element{50, 8, 0}}, 3 * 15},
      {"RGB, 16 bits, called filled", {Element{50, 16, 1}}, 3 * 30}, // nothing to fill
      {"RGBA, 16 bits", {Element{51, 16, 0}}, 3 * 40},
      {"ABGR, 8 bits", {Element{52, 8, 0}}, 3 * 20},
      {"luma, 10 bits, filled", {Element{6, 10, 1}}, 3 * 8}, // 5 values: 2 words
      {"a line's and the image's padding", {Element{50, 10, 1, 0, 0xffffffffU, 4, 8}}, 3 * 24 + 8},
      {"two elements, the second at its offset",
       {Element{6, 10, 1, 0, 8192}, Element{6, 10, 1, 0, 8192 + 24 + 16}},
       24 + 16 + 24},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool little : {false, true}) {
      Vendor v;
      v.little_endian = little;
      v.elements = row.elements;
      const std::uint32_t whole = 8192 + row.bytes;
      EXPECT_TRUE(dpx_problems(vendor_facts(v, whole), whole).empty());
      // Cut by a byte: named, with what it needs.
      const std::vector<std::string> cut = dpx_problems(vendor_facts(v, whole - 1), whole - 1);
      ASSERT_EQ(cut.size(), 1U);
      EXPECT_NE(cut[0].find(" but the file has "), std::string::npos) << cut[0];
    }
  }
}

TEST(DpxCheck, WhatNoDpxFileOrNoReadableOneHasIsNamed) {
  struct Row {
    std::function<void(Vendor&)> change;
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {[](Vendor& v) { v.elements[0].encoding = 1; },
       {"run-length encoded, which this check does not read"}},
      {[](Vendor& v) { v.elements[0].descriptor = 100; },
       {"descriptor 100, which this check does not read (1 to 4, 6, 50, 51 or 52)"}},
      {[](Vendor& v) { v.elements[0].bits = 32; },
       {"bit depth 32, which this check does not read (8, 10, 12 or 16)"}},
      {[](Vendor& v) { v.elements[0].packing = 3; },
       {"packing 3, not 0 (packed), 1 or 2 (filled)"}},
      {[](Vendor& v) { v.counted = 9; }, {"image elements: 9, not 1 to 8"}},
      {[](Vendor& v) { v.width = 0; }, {"a size of 0x3, which holds no picture"}},
      {[](Vendor& v) { v.elements[0].data_offset = 100; },
       {"its data starts at byte 100, inside the header"}},
      {[](Vendor& v) { v.width = v.height = 0xffffffffU; },
       {"a 4294967295x4294967295 picture is larger than a DPX file can be"}},
      {[](Vendor& v) {
         v.elements.push_back(Element{50, 10, 1, 0, 8192 + 60});
       },
       {"image element 2: a 5x3 picture is 60 bytes from byte 8252, but the file has 0 after "
        "it"}},
  };
  for (const Row& row : rows) {
    Vendor v;
    row.change(v);
    EXPECT_EQ(dpx_problems(vendor_facts(v, 8192 + 60), 8192 + 60), row.problems);
  }
  // No DPX file: its magic number alone is named, not the rest of its header.
  DpxFacts other = written(1);
  other.magic = 0x47494638U;
  other.width = 0;
  EXPECT_EQ(dpx_problems(other, file_bytes),
            (std::vector<std::string>{
                "not a DPX file: its magic number is 0x47494638, neither SDPX's nor XPDS's"}));
  DpxFacts wrong = written(1);
  wrong.version = "V3.0";
  EXPECT_EQ(dpx_problems(wrong, file_bytes + 4),
            (std::vector<std::string>{"version \"V3.0\", not V2.0 or V1.0",
                                      "its header gives a file of 2080 bytes, but it has 2084"}));
}

TEST(DpxCheck, AFileOfAnotherDepthOrderOrOffsetInASequenceIsNamed) {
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

// What this tool's own files have, which --check --against holds a delivery
// of its conversion to.
TEST(DpxCheck, EachFieldOfTheOwnFormatThatDiffersIsNamed) {
  struct Row {
    std::function<void(DpxFacts&)> change;
    std::int64_t length;
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {[](DpxFacts& f) { f.magic = 0x58504453; },
       file_bytes,
       {"little-endian (XPDS), where the conversion writes big-endian (SDPX)"}},
      {[](DpxFacts& f) { f.image_offset = 8192; },
       file_bytes,
       {"its image data starts at byte 8192, not 2048",
        "data offset 2048, not 8192 (the image's offset)"}},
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
      {[](DpxFacts&) {},
       file_bytes + 4,
       {"a 4x2 picture is 32 bytes after the header, but the file has 36"}},
  };
  for (const Row& row : rows) {
    DpxFacts facts = written(1);
    row.change(facts);
    EXPECT_EQ(own_format_problems(facts, row.length), row.problems);
  }
}

TEST(DpxCheck, ASequenceRunsOnAndStaysAlike) {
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
    EXPECT_EQ(texts(conversion_differences(found, conversion, row.creator_chosen)), row.problems);
  }
  // A time code off by frames is named alike in every file it is as far off in,
  // whichever way and round the clock.
  const struct {
    std::uint32_t found;
    const char* alike;
  } off[] = {{0x10000005U, "time code 5 frames after the conversion's"},
             {0x09595924U, "time code 1 frame before the conversion's"}};
  for (const auto& row : off) {
    DpxFacts found = conversion;
    found.time_code = row.found;
    const std::vector<FileProblem> problems = conversion_differences(found, conversion, false);
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_EQ(problems[0].alike(), row.alike);
  }
}

// Files whose names hold no number (a list of takes) are counted on one by
// one: their time codes run on by a frame a file.
TEST(DpxCheck, FilesWithoutNumbersRunOnByOneFrameAFile) {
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
    std::vector<FileProblem> problems;
    for (const auto& [number, frame] : row.files) {
      DpxFacts facts = written(number);
      facts.time_code = timecode_after({10, 0, 0, 0, false}, frame, {25, 1}).bcd({25, 1});
      sequence.add(facts, number, problems);
    }
    EXPECT_EQ(texts(problems), row.problems);
  }
}

} // namespace

namespace {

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

} // namespace

TEST(DpxCheck, ASequenceIsSaidAsAQcReportListsIt) {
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

TEST(DpxCheck, EveryElementOfASequencesFilesIsComparedWithTheFirsts) {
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

TEST(DpxCheck, AFramePositionOffAlikeInEveryFileIsNamedAlike) {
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
