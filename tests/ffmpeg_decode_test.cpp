// What starts ffmpeg for a decode, and the pictures' times it says beside the
// raw frames.

#include "ffmpeg/ffmpeg_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

TEST(PictureTimeLines, ReadsFfmpegsFrameList) {
  // As ffmpeg 5.1 writes -f framecrc of wrapped frames; a side data's part,
  // another stream's line and an odd line are no picture of the stream.
  const char* lines[] = {
      "#software: Lavf59.27.100",
      "#tb 0: 1/90000",
      "#media_type 0: video",
      "#dimensions 0: 64x36",
      "0,     133500,     133500,     3750,      472, 0xe92d152a",
      "0,     137250,     137250,     3750,      472, 0xe8da0ef0, S=1,        8, 0x00000000",
      "1,     137250,     137250,     3750,      472, 0xe8da0ef0",
      "0,    -3750,    -3750,     3750,      472, 0x00000000",
      "0, garbage",
      "",
  };
  PictureTimeLines times;
  for (const char* line : lines) {
    times.take(line);
  }
  EXPECT_EQ(times.time_base, (TimeBase{1, 90000}));
  EXPECT_EQ(times.times, (std::vector<std::int64_t>{133500, 137250, -3750}));
}

TEST(DecodeArguments, AConversionsDecodeSaysEachPicturesTimeFirst) {
  OutputFormat format;
  format.planar = true;
  format.components = bitrell::ByteOrder::little;
  DecodeRequest request;
  request.timed = true;
  request.seek = "1.250000";
  request.scale = FrameSize{32, 18};
  const std::vector<std::string> expected = {
      "ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-copyts", "-seek_timestamp", "1",
      "-noaccurate_seek", "-ss", "1.250000", "-i", "file:-a.mov",
      // The times come first, so that each picture's line is out before its frame.
      "-map", "0:v:0", "-fps_mode", "passthrough", "-enc_time_base", "-1", "-c:v",
      "wrapped_avframe", "-flush_packets", "1", "-f", "framecrc", "pipe:3", "-map", "0:v:0",
      "-fps_mode", "passthrough", "-s", "32x18", "-f", "rawvideo", "-pix_fmt", "gbrp16le", "-"};
  EXPECT_EQ(decode_arguments("-a.mov", request, format), expected);
}

TEST(DecodeArguments, BothOutputsEndAfterTheFramesAskedFor) {
  // Otherwise ffmpeg would decode the whole clip for the list of times alone.
  OutputFormat format;
  DecodeRequest request;
  request.timed = true;
  request.frames = 3;
  const std::vector<std::string> arguments = decode_arguments("a.mov", request, format);
  std::vector<std::size_t> limits;
  for (std::size_t k = 0; k + 1 < arguments.size(); ++k) {
    if (arguments[k] == "-frames:v") {
      EXPECT_EQ(arguments[k + 1], "3");
      limits.push_back(k);
    }
  }
  const auto list = std::find(arguments.begin(), arguments.end(), "pipe:3") - arguments.begin();
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_LT(limits[0], static_cast<std::size_t>(list));
  EXPECT_GT(limits[1], static_cast<std::size_t>(list));
}

TEST(DecodeArguments, ACheckDecodesFromTheStartByCount) {
  OutputFormat format;
  DecodeRequest request;
  request.frames = 12;
  const std::vector<std::string> expected = {
      "ffmpeg",      "-nostdin", "-hide_banner", "-v",        "error",    "-i",
      "file:a.mov",  "-map",     "0:v:0",        "-frames:v", "12",       "-fps_mode",
      "passthrough", "-f",       "rawvideo",     "-pix_fmt",  "rgba64be", "-"};
  EXPECT_EQ(decode_arguments("a.mov", request, format), expected);
}

#ifndef _WIN32

TEST(PictureTimes, WaitsForEachPicturesTimeAndSaysWhenNoneComes) {
  ChildProcess child;
  ASSERT_EQ(child.start(*find_program("sh", std::nullopt),
                        {"sh", "-c",
                         "printf '#tb 0: 1/25\\n0, 0, 0, 1, 4, 0x0\\n' >&3; sleep 0.2; "
                         "printf '0, 1, 1, 1, 4, 0x0\\n0, 3, 3' >&3; sleep 0.2; "
                         "printf ', 1, 4, 0x0\\n' >&3"},
                        {}, true),
            "");
  PictureTimes times(child.side_output());
  const auto never = []() noexcept { return 0; };
  EXPECT_EQ(times.time_of(0, {1, 25}, never), 0);
  EXPECT_EQ(times.time_of(2, {1, 25}, never), 3); // a line that came in two pieces
  EXPECT_EQ(times.time_of(1, {1, 25}, never), 1);
  EXPECT_FALSE(times.time_of(3, {1, 25}, never));    // the list ended
  EXPECT_FALSE(times.time_of(0, {1, 90000}, never)); // another time base: none is trusted
  const auto stopping = []() noexcept { return 2; };
  EXPECT_FALSE(times.time_of(0, {1, 25}, stopping));
  EXPECT_EQ(child.wait().status, 0);
}

#endif

} // namespace
