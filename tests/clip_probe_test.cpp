// What ffprobe says of a clip, read: its JSON, and the facts a clip's run takes
// from it.

#include "ffmpeg/clip_probe.hpp"
#include "text/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

TEST(JsonText, ReadsEveryKindOfValue) {
  const auto value = parse_json(
      R"( {"a": [1, -2.5e3, 0], "b": {"c": "x\"\\\/\b\f\n\r\t\u00e9\ud83c\udfac"},
          "d": true, "e": false, "f": null, "a": "second"} )");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->kind, JsonValue::Kind::object);
  const JsonValue* a = value->member("a");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->items.size(), 3u);
  EXPECT_EQ(a->items[1].text, "-2.5e3");
  EXPECT_EQ(value->member("b")->member("c")->text, "x\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x8e\xac");
  EXPECT_TRUE(value->member("d")->boolean);
  EXPECT_EQ(value->member("e")->kind, JsonValue::Kind::boolean);
  EXPECT_FALSE(value->member("e")->boolean);
  EXPECT_EQ(value->member("f")->kind, JsonValue::Kind::null);
  EXPECT_EQ(value->member("missing"), nullptr);
}

TEST(JsonText, RefusesWhatIsNotJson) {
  const std::string deep(65, '[');
  for (const std::string& text :
       std::vector<std::string>{"", "{", "{\"a\" 1}", "[1,]", "[01]", "[1.]", "[-]", "\"a",
                                "\"\x01\"", "\"\\x\"", "\"\\ud83c\"", "\"\\udfac\"", "\"\\u12g4\"",
                                "tru", "[1] 2", "{\"a\":1,}", "nul", deep + std::string(65, ']')}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text));
  }
  EXPECT_TRUE(parse_json(std::string(64, '[') + std::string(64, ']')));
}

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

TEST(ClipProbe, AClipIsAlwaysAFileToFfmpeg) {
  EXPECT_EQ(clip_argument("-x.mov"), "file:-x.mov");
  EXPECT_EQ(clip_argument("http:x.mov"), "file:http:x.mov");
}

} // namespace
