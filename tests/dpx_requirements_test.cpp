#include "media/dpx_requirements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

// A 1920 x 1080 file of 10-bit RGB filled by method A, big-endian, its data
// at 8192, at 24 frames a second.
DpxFacts delivered() {
  DpxFacts facts;
  facts.width = 1920;
  facts.height = 1080;
  facts.descriptor = 50;
  facts.bits = 10;
  facts.packing = 1;
  facts.image_offset = 8192;
  facts.frame_rate = 24.0F;
  return facts;
}

std::vector<std::string> asked(const std::vector<std::string>& requirements,
                               const DpxFacts& facts) {
  DpxRequirements read;
  for (const std::string& text : requirements) {
    EXPECT_EQ(read_requirement(text, read), "") << text;
  }
  return requirement_problems(facts, read);
}

TEST(DpxRequirements, EachFactAskedThatDiffersIsNamed) {
  struct Row {
    std::vector<std::string> requirements;
    std::vector<std::string> problems;
  };
  const Row rows[] = {
      {{}, {}},
      {{"size=1920x1080", "descriptor=rgb", "bits=10", "packing=filled-a", "byte-order=big-endian",
        "offset=8192", "rate=24"},
       {}},
      {{"size=3840x2160"}, {"size 1920x1080, where --require asks for 3840x2160"}},
      {{"descriptor=rgba"}, {"RGB, where --require asks for RGBA"}},
      {{"bits=12"}, {"bit depth 10, where --require asks for 12"}},
      {{"packing=filled-b"}, {"packing filled-a, where --require asks for filled-b"}},
      {{"byte-order=little-endian"}, {"big-endian, where --require asks for little-endian"}},
      {{"offset=2048"}, {"image data at byte 8192, where --require asks for 2048"}},
      {{"rate=23.976"}, {"frame rate 24, where --require asks for 23.976"}},
      // The last given of a fact holds.
      {{"bits=12", "bits=10"}, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(asked(row.requirements, delivered()), row.problems);
  }
  DpxFacts unrated = delivered();
  unrated.frame_rate.reset();
  EXPECT_EQ(asked({"rate=24"}, unrated),
            std::vector<std::string>{"no frame rate, where --require asks for 24"});
  // A rate is the rate the header's float stands for, however it was rounded.
  DpxFacts ntsc = delivered();
  ntsc.frame_rate = 23.976F;
  EXPECT_EQ(asked({"rate=24000/1001"}, ntsc), std::vector<std::string>{});
}

TEST(DpxRequirements, WhatIsNoRequirementIsRefused) {
  const std::pair<std::string, std::string> rows[] = {
      {"bits", "--require takes FACT=VALUE (size=WIDTHxHEIGHT, descriptor=r, g, b, a, luma, rgb, "
               "rgba or abgr, bits=8, 10, 12 or 16, packing=packed, filled-a or filled-b, "
               "byte-order=big-endian or little-endian, offset=BYTES or rate=FPS): bits"},
      {"depth=10", "--require takes FACT=VALUE (size=WIDTHxHEIGHT, descriptor=r, g, b, a, luma, "
                   "rgb, rgba or abgr, bits=8, 10, 12 or 16, packing=packed, filled-a or "
                   "filled-b, byte-order=big-endian or little-endian, offset=BYTES or rate=FPS): "
                   "depth=10"},
      {"bits=9", "--require bits takes 8, 10, 12 or 16: 9"},
      {"bits=", "--require bits takes 8, 10, 12 or 16: "},
      {"size=0x1080", "--require size takes WIDTHxHEIGHT: 0x1080"},
      {"descriptor=RGB", "--require descriptor takes r, g, b, a, luma, rgb, rgba or abgr: RGB"},
      {"packing=filled", "--require packing takes packed, filled-a or filled-b: filled"},
      {"byte-order=big", "--require byte-order takes big-endian or little-endian: big"},
      {"offset=-1", "--require offset takes a byte's offset: -1"},
      {"offset=4294967296", "--require offset takes a byte's offset: 4294967296"},
      {"rate=fast", "--require rate takes a frame rate (24, 23.976, 30000/1001): fast"},
  };
  for (const auto& [text, refusal] : rows) {
    DpxRequirements requirements;
    EXPECT_EQ(read_requirement(text, requirements), refusal);
  }
}

// --help lists the facts from the same tables the reading takes them from:
// every value it names is taken, and each of its lines is one fact.
TEST(DpxRequirements, EveryValueTheHelpNamesIsTaken) {
  const std::pair<std::string, std::string> placeholders[] = {
      {"WIDTHxHEIGHT", "1920x1080"}, {"BYTES", "8192"}, {"FPS", "23.976"}};
  const std::string forms = requirement_forms();
  std::vector<std::string> facts;
  for (std::size_t at = 0; at <= forms.size();) {
    const std::size_t end = std::min(forms.find('\n', at), forms.size());
    const std::string line = forms.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = line.find('=');
    ASSERT_NE(equals, std::string::npos) << line;
    facts.push_back(line.substr(0, equals));
    for (std::size_t from = equals + 1; from <= line.size();) {
      const std::size_t bar = std::min(line.find('|', from), line.size());
      std::string value = line.substr(from, bar - from);
      from = bar + 1;
      for (const auto& [placeholder, example] : placeholders) {
        value = value == placeholder ? example : value;
      }
      DpxRequirements read;
      EXPECT_EQ(read_requirement(facts.back() + "=" + value, read), "") << line;
      EXPECT_FALSE(read.empty()) << line;
    }
  }
  EXPECT_EQ(facts, (std::vector<std::string>{"size", "descriptor", "bits", "packing", "byte-order",
                                             "offset", "rate"}));
}

} // namespace
