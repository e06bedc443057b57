// A frame's place in its clip: its frame position and the time code counted
// to it.

#include "run/frame_place.hpp"

#include <gtest/gtest.h>

namespace {

using namespace bitrell::frames;

TEST(FramePlace, NumberTimeCodeFromTheOriginFrame) {
  OutputFormat format;
  format.dpx = true;
  format.size = FrameSize{3, 2};
  format.header.frame_rate = FrameRate{24, 1};
  format.header.timecode = TimecodeOrigin{{1, 0, 41, 17, false}, 1001};
  Frame numbered;
  numbered.input = "plates/shot.%04d.rgba16";
  numbered.number = 1030; // by its sequence: 29 frames on from 1001
  const FramePlace place = frame_place(numbered, format);
  EXPECT_EQ(place.position, 1030);
  EXPECT_EQ(place.timecode, (Timecode{1, 0, 42, 22, false}));
  Frame by_name;
  by_name.input = "f/NAME_0999.rgba16"; // two frames before the origin
  EXPECT_EQ(frame_place(by_name, format).timecode, (Timecode{1, 0, 41, 15, false}));
  Frame unnumbered;
  unnumbered.input = "f/shot_v001.rgba16";
  EXPECT_EQ(frame_place(unnumbered, format).position, std::nullopt);
  EXPECT_EQ(frame_place(unnumbered, format).timecode, std::nullopt);
}

} // namespace
