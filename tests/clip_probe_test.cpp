// What ffprobe says of a clip, read: the facts a clip's run takes from its JSON.

#include "ffmpeg/clip_probe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

TEST(ClipProbe, TakesTheFirstVideoStreamsFacts) {
  // As ffprobe 5.1 writes it for a ProRes clip with a time code track.
  const char* prores = R"({
    "programs": [ ],
    "streams": [ { "width": 1920, "height": 1080, "r_frame_rate": "24000/1001",
                   "avg_frame_rate": "24000/1001", "time_base": "1/24000",
                   "tags": { "timecode": "01:00:41:17" } } ],
    "format": { "tags": { } } })";
  ClipInfo info;
  ASSERT_EQ(read_probe(prores, info), "");
  EXPECT_EQ(info.size.width, 1920);
  EXPECT_EQ(info.size.height, 1080);
  EXPECT_EQ(info.rate, (FrameRate{24000, 1001}));
  EXPECT_EQ(info.time_base, (TimeBase{1, 24000}));
  EXPECT_EQ(info.timecode, "01:00:41:17");

  // Matroska: the time code the container's, in capitals; an average rate
  // that is not the base rate; no time base.
  const char* matroska = R"({"streams": [{"width": 64, "height": 36, "r_frame_rate": "25/1",
    "avg_frame_rate": "384000/14849", "tags": {}}],
    "format": {"tags": {"TIMECODE": "00:59:59;28"}}})";
  ClipInfo other;
  ASSERT_EQ(read_probe(matroska, other), "");
  EXPECT_EQ(other.rate, (FrameRate{25, 1}));
  EXPECT_FALSE(other.time_base);
  EXPECT_EQ(other.timecode, "00:59:59;28");
}

TEST(ClipProbe, NamesWhatIsMissing) {
  struct Row {
    const char* json;
    const char* refusal;
  };
  // A missing stream list is refused like an empty one, and a missing height like a width of 0.
  // The 0/0 row has a valid size, so only its rate can be at fault.
  const Row rows[] = {
      {"not json", "ffprobe's output is not JSON"},
      {R"({"streams": []})", "it has no video stream"},
      {R"({})", "it has no video stream"},
      {R"({"streams": [{"width": 0, "height": 36, "r_frame_rate": "25/1"}]})",
       "its video stream has no size"},
      {R"({"streams": [{"width": 64, "r_frame_rate": "25/1"}]})", "its video stream has no size"},
      {R"({"streams": [{"width": 64, "height": 36, "r_frame_rate": "0/0",
                        "avg_frame_rate": "0/0"}]})",
       "its video stream has no frame rate"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    ClipInfo info;
    EXPECT_EQ(read_probe(row.json, info), row.refusal);
  }
}

// The prefix keeps a leading dash from being read as an option and "http:" from being read as a
// protocol.
TEST(ClipProbe, AClipIsAlwaysAFileToFfmpeg) {
  EXPECT_EQ(clip_argument("-x.mov"), "file:-x.mov");
  EXPECT_EQ(clip_argument("http:x.mov"), "file:http:x.mov");
}

} // namespace
