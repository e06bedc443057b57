// The options that shape the outputs, read from a command line into the one
// format record: each reader, what it refuses, and what they ask of one another.

#include "cli/format_options.hpp"
#include "cli/option_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;
using bitrell::FileTime;

// Each C string is copied into a path of its own, so the table below can pass c_str() of a string
// that lives only until its initializer ends.
std::vector<fs::path> args(std::initializer_list<const char*> list) {
  return std::vector<fs::path>(list.begin(), list.end());
}

// The format a command line reads into, or what it refuses.
std::string read(std::initializer_list<const char*> given, OutputFormat& format) {
  // Every call starts from fresh Options, so nothing read by one command line reaches the next.
  // The format is handed back even when the line is refused; an empty return means it was
  // accepted.
  Options options;
  const std::string refusal = read_options(args(given), options);
  format = options.format;
  return refusal;
}

TEST(FormatOptions, FillTheOneFormatRecord) {
  OutputFormat format;
  ASSERT_EQ(read({"--size",
                  "3x2",
                  "--pix-fmt",
                  "gbrp16le",
                  "--round",
                  "--dpx",
                  "--transfer",
                  "bt709",
                  "--colorimetry",
                  "bt601-625",
                  "--source-name",
                  "reel.mov",
                  "--frame-rate",
                  "23.976",
                  "--timecode",
                  "01:00:41:17@1001",
                  "--header",
                  "project=Night shoot",
                  "--header",
                  "slate=",
                  "--user-bits",
                  "0a1B2c3D",
                  "--levels",
                  "video",
                  "f"},
                 format),
            "");
  EXPECT_EQ(format.size->width, 3);
  EXPECT_TRUE(format.planar);
  EXPECT_EQ(format.components, bitrell::ByteOrder::little);
  EXPECT_EQ(format.rounding, bitrell::Rounding::nearest);
  EXPECT_TRUE(format.dpx);
  DpxChoices expected;
  expected.transfer = 6;
  expected.colorimetry = 7;
  expected.source_name = "reel.mov";
  expected.frame_rate = FrameRate{24000, 1001};
  expected.timecode = TimecodeOrigin{{1, 0, 41, 17, false}, 1001};
  expected.texts[static_cast<std::size_t>(DpxText::project)] = "Night shoot";
  expected.texts[static_cast<std::size_t>(DpxText::slate)] = "";
  expected.user_bits = 0x0a1b2c3d;
  expected.levels = DpxLevels::video;
  EXPECT_EQ(format.header, expected);
  // video maps the picture, whatever --round says; video-as-is only labels it.
  EXPECT_EQ(format.coding(), bitrell::Rounding::video);
  ASSERT_EQ(
      read({"--dpx", "--size", "3x2", "--levels", "video", "--levels", "video-as-is", "f"}, format),
      "");
  EXPECT_EQ(format.header.levels, DpxLevels::video);
  EXPECT_EQ(format.coding(), bitrell::Rounding::truncate);
}

// The second --timecode has no @N. Were the 1001 of the first kept, 02:00:00:00 would be tied to a
// frame that its own option never named.
TEST(FormatOptions, ATimecodeGivenAgainReplacesTheFirstAndItsFrame) {
  OutputFormat format;
  ASSERT_EQ(read({"--dpx", "--size", "3x2", "--frame-rate", "24", "--timecode", "01:00:00:00@1001",
                  "--timecode", "02:00:00:00", "f"},
                 format),
            "");
  // Stops the test here if there is no time code, since the next lines dereference it.
  ASSERT_TRUE(format.header.timecode);
  EXPECT_EQ(format.header.timecode->timecode, (Timecode{2, 0, 0, 0, false}));
  EXPECT_EQ(format.header.timecode->frame, std::nullopt); // decided by the run, not 1001
}

TEST(FormatOptions, RefusedValuesAndCombinations) {
  const std::string sixty(60, 'x');
  const std::string long_creator = "creator=" + std::string(100, 'c');
  const std::string fitting_slate = "slate=" + std::string(99, 's');
  const struct {
    std::vector<fs::path> given;
    std::string refusal; // its start; "" for none
  } rows[] = {
      {args({"--frame-rate", "23.98"}),
       "--frame-rate takes 24, 25, 30, 48, 50, 60, 23.976, 29.97, 59.94 or N/D: 23.98"},
      {args({"--dpx", "--size", "3x2", "--frame-rate", "30000/1001"}), ""},
      {args({"--timecode", "1:00:41:17"}), "--timecode needs HH:MM:SS:FF"},
      {args({"--timecode", "01:00:41:17@"}), "--timecode needs HH:MM:SS:FF"},
      {args({"--timecode", "01:00:41:17@x"}), "--timecode needs HH:MM:SS:FF"},
      {args({"--dpx", "--size", "3x2", "--frame-rate", "24", "--timecode", "01:00:41:17@1001"}),
       ""},
      {args({"--dpx", "--size", "3x2", "--timecode", "01:00:41:17"}),
       "--timecode needs --frame-rate"},
      {args({"--dpx", "--size", "3x2", "--frame-rate", "24", "--timecode", "01:00:41:24"}),
       "--timecode 01:00:41:24: frame 24 is past the 24 frames of a second"},
      {args({"--dpx", "--size", "3x2", "--frame-rate", "25", "--timecode", "01:00:41;17"}),
       "--timecode 01:00:41;17: drop-frame time codes (;) are for 29.97"},
      // Every option of the header is for --dpx, and says so by every name.
      {args({"--size", "3x2", "--frame-rate", "24"}),
       "--transfer, --colorimetry, --source-name, --frame-rate, --timecode, --header, "
       "--user-bits and --levels are for --dpx"},
      {args({"--size", "3x2", "--header", "project=x"}), "--transfer, --colorimetry,"},
      {args({"--size", "3x2", "--user-bits", "00000000"}), "--transfer, --colorimetry,"},
      {args({"--size", "3x2", "--levels", "full"}), "--transfer, --colorimetry,"},
      // Texts that do not fit are refused, never cut; so are control characters.
      {args({"--dpx", "--size", "3x2", "--header", long_creator.c_str()}),
       "--header creator holds at most 99 bytes, not 100"},
      {args({"--dpx", "--size", "3x2", "--header", fitting_slate.c_str()}), ""},
      {args({"--dpx", "--size", "3x2", "--header", ("frame-id=" + sixty).c_str()}),
       "--header frame-id holds at most 31 bytes, not 60"},
      {args({"--dpx", "--size", "3x2", "--header", "input-serial=a\nb"}),
       "--header input-serial takes no control characters: a\\nb"},
      // The source name, given, by the same rules as --header's fields.
      {args({"--dpx", "--size", "3x2", "--source-name", "reel\t7"}),
       "--source-name takes no control characters: reel\\t7"},
      {args({"--dpx", "--size", "3x2", "--source-name", std::string(100, 'r').c_str()}),
       "--source-name holds at most 99 bytes, not 100"},
      {args({"--dpx", "--size", "3x2", "--source-name", std::string(99, 'r').c_str()}), ""},
      {args({"--dpx", "--size", "3x2", "--header", "copyright=\x7f"}),
       "--header copyright takes no control characters"},
      {args({"--dpx", "--size", "3x2", "--header", "title=x"}),
       "--header takes NAME=TEXT, NAME one of creator, project, copyright, frame-id, slate, "
       "input-device or input-serial: title=x"},
      {args({"--dpx", "--size", "3x2", "--header", "project"}), "--header takes NAME=TEXT"},
      {args({"--dpx", "--size", "3x2", "--header", "project=first", "--header", "slate=s",
             "--header", "project=second"}),
       "--header project is given twice: first and second"},
      {args({"--dpx", "--size", "3x2", "--user-bits", "1234567"}),
       "--user-bits takes 8 hexadecimal digits: 1234567"},
      {args({"--dpx", "--size", "3x2", "--user-bits", "123456789"}), "--user-bits takes"},
      {args({"--dpx", "--size", "3x2", "--user-bits", "1234567g"}), "--user-bits takes"},
      {args({"--dpx", "--size", "3x2", "--user-bits", "-1234567"}), "--user-bits takes"},
      {args({"--dpx", "--size", "3x2", "--levels", "legal"}),
       "--levels takes full, video, video-as-is or film: legal"},
      {args({"--dpx", "--size", "100000x100000"}), "a DPX file holds at most 4 GiB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given.back().string());
    Options options;
    const std::string found = read_options(row.given, options);
    EXPECT_EQ(found.rfind(row.refusal, 0), 0U) << found;
    EXPECT_EQ(found.empty(), row.refusal.empty()) << found;
  }
}

TEST(FormatSettled, TheTimecodesFrameAndTheCreationTime) {
  OutputFormat format;
  format.dpx = true;
  format.header.timecode = TimecodeOrigin{{1, 0, 0, 0, false}, std::nullopt};
  RunStart start;
  start.first_frame = 1001;
  start.now = 1700000000;
  EXPECT_EQ(settle(format, start), "");
  EXPECT_EQ(format.header.timecode->frame, 1001); // the first numbered frame's
  // Each header's creation time is its source's; a pipe's is the run's.
  EXPECT_EQ(format.created(FileTime{1500000000, 7}), "2017:07:14:02:40:00Z");
  EXPECT_EQ(format.created(std::nullopt), "2023:11:14:22:13:20Z");
  EXPECT_EQ(format.created(FileTime{-5, 0}), "1970:01:01:00:00:00Z");
  EXPECT_EQ(format.created(FileTime{std::int64_t{1} << 40, 0}), "9999:12:31:23:59:59Z");
  // TIMECODE@N keeps its N; SOURCE_DATE_EPOCH gives every header's time when set.
  format.header.timecode->frame = 5;
  start.source_date_epoch = "0";
  EXPECT_EQ(settle(format, start), "");
  EXPECT_EQ(format.header.timecode->frame, 5);
  EXPECT_EQ(format.created(FileTime{1500000000, 7}), "1970:01:01:00:00:00Z");
  EXPECT_EQ(format.created(std::nullopt), "1970:01:01:00:00:00Z");
  start.source_date_epoch = "soon";
  EXPECT_EQ(settle(format, start), "SOURCE_DATE_EPOCH is not a time in seconds since 1970: soon");
  // No numbered frame at all: counted from 0.
  OutputFormat unnumbered = format;
  unnumbered.header.timecode->frame.reset();
  EXPECT_EQ(settle(unnumbered, RunStart{}), "");
  EXPECT_EQ(unnumbered.header.timecode->frame, 0);
}

TEST(FormatOptions, HelpListsTheRatesTakenByName) {
  const std::string help = help_text();
  // The newline in the searched text pins the end of the list: a rate added after 59.94 fails this
  // until it is listed here too.
  EXPECT_NE(help.find("or 24, 25, 30, 48, 50, 60, 23.976, 29.97, 59.94\n"), std::string::npos);
  // A {} left in the text would be a placeholder that was never filled in.
  EXPECT_EQ(help.find("{}"), std::string::npos);
}

} // namespace
