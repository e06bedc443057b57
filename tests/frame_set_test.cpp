// Which frames a batch converts, by rules that need no files: output names and
// lists.

#include "gather/frame_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

// The generic form has forward slashes on each platform, so one expected string serves them all.
std::string generic(const fs::path& path) { return path_bytes(path.generic_string()); }

TEST(OutputNames, EndingAndPlaceUnderAFolder) {
  // The ending is replaced only where it comes last, without regard to case: all capitals give
  // capitals, mixed case gives small letters. Another ending stays and .rgb10 follows it.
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
  // A root is dropped, x/.. cancels out, and a .. that would climb above the start is dropped.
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
  // The length is spelled out because a string built from the literal alone would end at its first
  // NUL: 10 + 2 + 8 + 1 = 21 bytes.
  const std::string nuls("x\ny.rgba16\0\0z.rgba16\0", 21);
  const std::vector<fs::path> by_nul = list_paths(nuls, true);
  ASSERT_EQ(by_nul.size(), 2U);
  EXPECT_EQ(by_nul[0], fs::path("x\ny.rgba16"));
}

} // namespace
