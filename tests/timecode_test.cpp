// Frame rates and time codes: reading them, refusing what no clock shows, and
// counting frames on, drop-frame included.

#include "media/timecode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using bitrell::frames::frame_rate_of;
using bitrell::frames::FrameRate;
using bitrell::frames::frames_apart;
using bitrell::frames::parse_frame_rate;
using bitrell::frames::parse_timecode;
using bitrell::frames::Timecode;
using bitrell::frames::timecode_after;
using bitrell::frames::timecode_of_bcd;
using bitrell::frames::timecode_refusal;

TEST(FrameRate, NamesAndFractions) {
  struct Row {
    const char* text;
    std::int64_t frames, per_seconds, counting_base; // 0 frames: refused
  };
  const Row rows[] = {
      {"24", 24, 1, 24},
      {"25", 25, 1, 25},
      {"60", 60, 1, 60},
      {"23.976", 24000, 1001, 24},
      {"29.97", 30000, 1001, 30},
      {"59.94", 60000, 1001, 60},
      {"30000/1001", 30000, 1001, 30},
      {"12/1", 12, 1, 12},
      {"0", 0, 0, 0},
      {"24.0", 0, 0, 0},
      {"1/0", 0, 0, 0},
      {"/1", 0, 0, 0},
      {"24/", 0, 0, 0},
      {"", 0, 0, 0},
      {"-24", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<FrameRate> rate = parse_frame_rate(row.text);
    ASSERT_EQ(rate.has_value(), row.frames != 0);
    if (rate) {
      EXPECT_EQ(rate->frames, row.frames);
      EXPECT_EQ(rate->per_seconds, row.per_seconds);
      EXPECT_EQ(rate->counting_base(), row.counting_base);
    }
  }
  EXPECT_TRUE(parse_frame_rate("29.97")->may_drop_frames());
  EXPECT_TRUE(parse_frame_rate("60000/1001")->may_drop_frames());
  EXPECT_FALSE(parse_frame_rate("23.976")->may_drop_frames());
  EXPECT_FALSE(parse_frame_rate("30")->may_drop_frames());
}

TEST(Timecode, ReadWrittenAndInBinaryCodedDecimal) {
  const std::optional<Timecode> tc = parse_timecode("01:00:41:17");
  ASSERT_TRUE(tc);
  EXPECT_EQ(*tc, (Timecode{1, 0, 41, 17, false}));
  EXPECT_EQ(tc->text(), "01:00:41:17");
  EXPECT_EQ(tc->bcd(FrameRate{24, 1}), 0x01004117U);
  const std::optional<Timecode> df = parse_timecode("23:59:59;29");
  ASSERT_TRUE(df);
  EXPECT_EQ(df->text(), "23:59:59;29");
  EXPECT_EQ(df->bcd(FrameRate{30000, 1001}), 0x23595969U); // 0x29 and the drop-frame flag, 0x40
  for (const char* wrong : {"24:00:00:00", "00:60:00:00", "00:00:60:00", "1:00:00:00", "01:00:00:0",
                            "01-00-00-00", "01:00:00;", "01:00:00:00:00", ""}) {
    EXPECT_FALSE(parse_timecode(wrong)) << wrong;
  }
}

// Above 30 frames a second the frames' field counts pairs, and the second of a
// pair is flagged: by bit 7 of the hours' byte at 50, of the seconds' byte at
// every other rate; frames 40 on must never set the drop-frame flag (0x40).
TEST(Timecode, FramePairsAboveThirtyFramesASecond) {
  const struct {
    const char* timecode;
    const char* rate;
    std::uint32_t bcd;
  } rows[] = {
      {"00:00:00:40", "60", 0x00000020U},    // pair 20, the first of it
      {"00:00:00:45", "60", 0x00008022U},    // pair 22, the second: 0x80 of the seconds
      {"00:00:00:59", "60", 0x00008029U},    // the last pair of a second
      {"01:02:03:49", "50", 0x81020324U},    // pair 24, the second: 0x80 of the hours
      {"01:02:03:48", "50", 0x01020324U},    //
      {"00:00:00:47", "48", 0x00008023U},    //
      {"00:01:00;04", "59.94", 0x00010042U}, // pair 2, drop-frame
      {"00:01:00;05", "59.94", 0x00018042U}, //
      {"00:00:00:29", "30", 0x00000029U},    // 30 frames a second: no pairs
      {"00:00:00:29", "29.97", 0x00000029U}, //
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.timecode) + " at " + row.rate);
    EXPECT_EQ(parse_timecode(row.timecode)->bcd(*parse_frame_rate(row.rate)), row.bcd);
  }
}

TEST(Timecode, RefusedWhereTheRateHasNoSuchFrame) {
  struct Row {
    const char* timecode;
    const char* rate;
    std::string refusal;
  };
  const Row rows[] = {
      {"00:00:00:23", "24", ""},
      {"00:00:00:24", "24", "frame 24 is past the 24 frames of a second"},
      {"00:00:00:29", "29.97", ""},
      {"00:00:00;00", "25", "drop-frame time codes (;) are for 29.97 and 59.94 frames a second"},
      {"00:01:00;00", "29.97", "drop-frame counting skips 00:01:00;00"},
      {"00:01:00;01", "29.97", "drop-frame counting skips 00:01:00;01"},
      {"00:01:00;02", "29.97", ""},
      {"00:10:00;00", "29.97", ""},
      {"00:01:00;03", "59.94", "drop-frame counting skips 00:01:00;03"},
      {"00:01:00;04", "59.94", ""},
      {"00:00:00:00", "1/3", "a time code counts from 1 to 60 frames a second, not 0"},
      {"00:00:00:00", "120", "a time code counts from 1 to 60 frames a second, not 120"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.timecode) + " at " + row.rate);
    EXPECT_EQ(timecode_refusal(*parse_timecode(row.timecode), *parse_frame_rate(row.rate)),
              row.refusal);
  }
}

TEST(Timecode, CountedOnByFrames) {
  struct Row {
    const char* start;
    std::int64_t frames;
    const char* rate;
    const char* timecode;
  };
  const Row rows[] = {
      {"01:00:41:17", 0, "24", "01:00:41:17"},
      {"01:00:41:17", 10, "24", "01:00:42:03"},
      {"01:00:41:17", -18, "24", "01:00:40:23"},
      {"23:59:59:23", 1, "24", "00:00:00:00"}, // round the clock
      {"00:00:00:00", -1, "25", "23:59:59:24"},
      {"00:00:59;29", 1, "29.97", "00:01:00;02"}, // the minute's first two labels skipped
      {"00:09:59;29", 1, "29.97", "00:10:00;00"}, // but not the tenth minute's
      {"00:01:00;02", -1, "29.97", "00:00:59;29"},
      {"00:00:00;00", 17982, "29.97", "00:10:00;00"}, // ten minutes of 29.97
      {"00:00:00;00", 107892, "29.97", "01:00:00;00"},
      {"00:00:59;59", 1, "59.94", "00:01:00;04"},
      {"00:00:00;00", 2589408, "29.97", "00:00:00;00"}, // a whole day
      {"00:00:59:29", 1, "29.97", "00:01:00:00"},       // not drop-frame: every label counts
      {"01:00:00:00", 1, "23.976", "01:00:00:01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.start) + " + " + std::to_string(row.frames) + " at " + row.rate);
    EXPECT_EQ(
        timecode_after(*parse_timecode(row.start), row.frames, *parse_frame_rate(row.rate)).text(),
        row.timecode);
    // And back: the frames between them, the nearer way round the clock (a
    // whole day round is none).
    EXPECT_EQ(frames_apart(*parse_timecode(row.start), *parse_timecode(row.timecode),
                           *parse_frame_rate(row.rate)),
              row.frames == 2589408 ? 0 : row.frames);
  }
}

// One label after another through a whole day of 29.97 and of 59.94
// drop-frame, against a clock that counts as a person reads one: every frame a
// label, the skipped labels skipped, and never a label twice.
TEST(Timecode, DropFrameThroughAWholeDay) {
  for (const char* rate_text : {"29.97", "59.94"}) {
    SCOPED_TRACE(rate_text);
    const FrameRate rate = *parse_frame_rate(rate_text);
    const int base = static_cast<int>(rate.counting_base());
    const int skipped = base == 30 ? 2 : 4;
    Timecode clock{0, 0, 0, 0, true};
    const Timecode start = clock;
    const std::int64_t day = base == 30 ? 2589408 : 5178816;
    for (std::int64_t n = 1; n <= day; ++n) {
      // The next label as a person counts it.
      if (++clock.frames == base) {
        clock.frames = 0;
        if (++clock.seconds == 60) {
          clock.seconds = 0;
          if (++clock.minutes == 60) {
            clock.minutes = 0;
            clock.hours = (clock.hours + 1) % 24;
          }
          if (clock.minutes % 10 != 0) {
            clock.frames = skipped;
          }
        }
      }
      const Timecode counted = timecode_after(start, n, rate);
      ASSERT_EQ(counted, clock) << n << ": " << counted.text() << ", not " << clock.text();
      // And read back from a DPX header's binary-coded decimal.
      ASSERT_EQ(timecode_of_bcd(clock.bcd(rate), rate), clock) << clock.text();
    }
  }
}

// Every label of an hour that crosses midnight, at each rate that drops no
// frames, frame pairs among them: written as binary-coded decimal and read back.
TEST(Timecode, ReadBackFromBinaryCodedDecimal) {
  for (const char* rate_text : {"23.976", "24", "25", "30", "48", "50", "60"}) {
    SCOPED_TRACE(rate_text);
    const FrameRate rate = *parse_frame_rate(rate_text);
    const Timecode start{23, 30, 0, 0, false};
    for (std::int64_t n = 0; n < 3600 * rate.counting_base(); ++n) {
      const Timecode label = timecode_after(start, n, rate);
      ASSERT_EQ(timecode_of_bcd(label.bcd(rate), rate), label) << label.text();
    }
  }
  struct Row {
    std::uint32_t word;
    const char* rate;
  };
  const Row none[] = {
      {0x0000000a, "25"},    // a digit past 9
      {0x24000000, "25"},    // hour 24
      {0x00600000, "25"},    // minute 60
      {0x00000025, "25"},    // frame 25 of 25
      {0x00010040, "29.97"}, // 00:01:00;00, a label drop-frame counting skips
      {0x00000040, "25"},    // drop-frame at a rate that drops none
      {0x00000030, "60"},    // pair 30: frame 60 of 60
  };
  for (const Row& row : none) {
    EXPECT_FALSE(timecode_of_bcd(row.word, *parse_frame_rate(row.rate))) << std::hex << row.word;
  }
}

TEST(Timecode, TheRateADpxHeadersFloatStandsFor) {
  for (const char* name : {"23.976", "24", "25", "29.97", "30", "48", "50", "59.94", "60"}) {
    const FrameRate rate = *parse_frame_rate(name);
    EXPECT_EQ(frame_rate_of(rate.as_float()), rate) << name;
  }
  EXPECT_EQ(frame_rate_of(120.0f), (FrameRate{120, 1}));
  // A named rate as its name rounds it, as some writers store it.
  EXPECT_EQ(frame_rate_of(23.976f), (FrameRate{24000, 1001}));
  EXPECT_EQ(frame_rate_of(29.97f), (FrameRate{30000, 1001}));
  EXPECT_EQ(frame_rate_of(59.94f), (FrameRate{60000, 1001}));
  EXPECT_FALSE(frame_rate_of(23.9f));
  EXPECT_FALSE(frame_rate_of(23.5f));
  EXPECT_FALSE(frame_rate_of(0.0f));
  EXPECT_FALSE(frame_rate_of(2000.0f));
}

} // namespace
