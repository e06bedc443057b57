// The rules of a delivery's DPX file: what a header must say, read back from
// one this tool writes and from other makers', and against its conversion's.

#include "check/dpx_check.hpp"

#include "dpx_headers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;
using namespace bitrell::testing;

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

} // namespace
