// A clip's table of frames, as ffprobe's packet lists give it: the frames'
// times in presentation order, the key frames, and where a range is decoded
// from so that it comes whole.

#include "ffmpeg/clip_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

// A long-GOP clip's packets in decode order, as ffprobe lists them: groups of
// 12 frames at 512 a frame, each key first, its B-frames shown before the
// P-frame decoded ahead of them (one frame of delay).
std::string long_gop(int frames, int group) {
  std::string csv;
  for (int k = 0; k < frames; ++k) {
    // Decode order: key, then each pair swapped (frame 2 before 1, ...).
    int shown = k % group == 0 ? k : (k % 2 == 1 ? k + 1 : k - 1);
    if (shown >= frames || (shown / group) != (k / group)) {
      shown = k;
    }
    csv += std::to_string(shown * 512 + 1024) + "," + std::to_string(k * 512) + "," +
           (k % group == 0 ? "K_" : "__") + "\n";
  }
  return csv;
}

TEST(ClipTable, ReadsEachKindOfPacketList) {
  struct Row {
    const char* what;
    std::string csv;
    std::optional<TimeBase> base;
    std::vector<std::int64_t> times;
    std::size_t keys;
    bool timed;
  };
  const Row rows[] = {
      {"an intra clip",
       "0,0,K_\n512,512,K_\n1024,1024,K_\n",
       TimeBase{1, 12288},
       {0, 512, 1024},
       3,
       true},
      // MPEG-TS: a trailing comma and a blank line after each packet, B-frames.
      {"MPEG-TS",
       "133500,126000,K_,\n\n148500,129750,__,\n\n141000,133500,__,\n\n",
       TimeBase{1, 90000},
       {133500, 141000, 148500},
       1,
       true},
      // An edit list: the packets before its start are left out of the frames
      // (their key is still where a decode starts).
      {"an edit list",
       "-1024,-2048,KD\n-512,-1536,_D\n512,-1024,__\n0,-512,__\n",
       TimeBase{1, 12288},
       {0, 512},
       1,
       true},
      {"a time not given",
       "0,0,K_\nN/A,N/A,__\n1024,1024,__\n",
       TimeBase{1, 25},
       {0, 0, 1024},
       1,
       false},
      {"two frames at one time",
       "0,0,K_\n512,512,__\n512,1024,__\n",
       TimeBase{1, 25},
       {0, 512, 512},
       1,
       false},
      {"no time base", "0,0,K_\n512,512,__\n", std::nullopt, {0, 512}, 1, false},
      {"Windows line ends", "0,0,K_\r\n512,512,__\r\n", TimeBase{1, 25}, {0, 512}, 1, true},
      {"nothing", "", TimeBase{1, 25}, {}, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ClipTable table = read_packet_table(row.csv, row.base);
    EXPECT_EQ(table.times, row.times);
    EXPECT_EQ(table.keys.size(), row.keys);
    EXPECT_EQ(table.timed, row.timed);
  }
}

TEST(ClipTable, KnowsAFrameByItsTimeAlone) {
  const ClipTable table = read_packet_table(long_gop(24, 12), TimeBase{1, 12288});
  ASSERT_TRUE(table.timed);
  for (std::int64_t k = 0; k < 24; ++k) {
    EXPECT_EQ(table.frame_at(k * 512 + 1024), k);
  }
  EXPECT_FALSE(table.frame_at(0));
  EXPECT_FALSE(table.frame_at(1025));
  EXPECT_FALSE(table.frame_at(24 * 512 + 1024));
}

TEST(ClipTable, ARangeIsSoughtBetweenTheTwoKeysBeforeIt) {
  // Keys decode at 0, 6144 and 12288 (1/12288 s: 0, 0.5 and 1 second).
  const ClipTable table = read_packet_table(long_gop(36, 12), TimeBase{1, 12288});
  struct Row {
    std::int64_t index;
    std::optional<std::string> seconds;
  };
  const Row rows[] = {
      {0, std::nullopt},  // the clip's start
      {11, std::nullopt}, // in the first group: from the start
      {12, "0.250000"},   // its key is the second: halfway from the first to it
      {23, "0.250000"},   {24, "0.750000"}, {35, "0.750000"}, {36, std::nullopt}, // past the clip
  };
  for (const Row& row : rows) {
    EXPECT_EQ(table.seek_for(row.index), row.seconds) << row.index;
  }
}

TEST(ClipTable, AnOpenGroupsLeadingPicturesAreSoughtFromTheGroupBefore) {
  // Open GOP: the key at 12 (shown at 12) is decoded before the two frames
  // shown at 10 and 11, which lean on the group before; keys decode at 0, 10
  // and 22.
  const std::string csv = "0,0,K_\n1,1,__\n2,2,__\n3,3,__\n4,4,__\n5,5,__\n6,6,__\n7,7,__\n"
                          "8,8,__\n9,9,__\n12,10,K_\n10,11,__\n11,12,__\n13,13,__\n14,14,__\n"
                          "15,15,__\n16,16,__\n17,17,__\n18,18,__\n19,19,__\n20,20,__\n"
                          "21,21,__\n24,22,K_\n22,23,__\n23,24,__\n";
  const ClipTable table = read_packet_table(csv, TimeBase{1, 1});
  ASSERT_TRUE(table.timed);
  EXPECT_FALSE(table.seek_for(10)); // a leading picture of the second key: from the start
  EXPECT_FALSE(table.seek_for(11));
  EXPECT_EQ(table.seek_for(12), "5.000000"); // halfway from the first key to the second
  EXPECT_EQ(table.seek_for(22), "5.000000"); // the third key's leading pictures
  EXPECT_EQ(table.seek_for(24), "16.000000");
}

TEST(ClipTable, NoSeekWithoutUsableTimes) {
  const ClipTable table = read_packet_table("0,0,K_\nN/A,N/A,K_\n1024,1024,K_\n", TimeBase{1, 1});
  EXPECT_FALSE(table.seek_for(2));
}

TEST(ClipTable, ReadsTimeBases) {
  EXPECT_EQ(parse_time_base("1/90000"), (TimeBase{1, 90000}));
  EXPECT_EQ(parse_time_base("1001/24000"), (TimeBase{1001, 24000}));
  for (const char* bad : {"", "1", "0/1", "1/0", "a/b", "1/2/3", "-1/25"}) {
    EXPECT_FALSE(parse_time_base(bad)) << bad;
  }
}

} // namespace
