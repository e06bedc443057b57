// The DPX header's own rules: the frame size --size reads, the creation time's
// calendar, SMPTE 268M's codes by name, and fields that fit or are undefined.

#include "media/dpx.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace bitrell::frames;

TEST(FrameSizes, WidthByHeightWithinBounds) {
  const struct {
    const char* text;
    std::int64_t width, height; // 0: refused
  } rows[] = {
      {"1920x1080", 1920, 1080},
      {"1x1", 1, 1},
      {"1000000x1000000", 1000000, 1000000},
      {"1000001x1", 0, 0},
      {"0x5", 0, 0},
      {"3x", 0, 0},
      {"x3", 0, 0},
      {"3X2", 0, 0},
      {"+3x2", 0, 0},
      {"3x2x1", 0, 0},
      {" 3x2", 0, 0},
      {"-3x2", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<FrameSize> size = parse_frame_size(row.text);
    ASSERT_EQ(size.has_value(), row.width != 0);
    if (size) {
      EXPECT_EQ(size->width, row.width);
      EXPECT_EQ(size->height, row.height);
      EXPECT_EQ(size->frame_bytes(), row.width * row.height * 8);
    }
  }
}

TEST(DpxTime, CalendarDatesInUtc) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {0, "1970:01:01:00:00:00Z"},          {1700000000, "2023:11:14:22:13:20Z"},
      {951782400, "2000:02:29:00:00:00Z"},  // a leap day of a century's leap year
      {4107542399, "2100:02:28:23:59:59Z"}, // and a century that is none
      {4107542400, "2100:03:01:00:00:00Z"}, {253402300799, "9999:12:31:23:59:59Z"},
  };
  for (const auto& [seconds, text] : rows) {
    EXPECT_EQ(dpx_time(seconds), text) << seconds;
  }
}

TEST(DpxCodes, SmpteTablesByName) {
  EXPECT_EQ(transfer_code("user-defined"), 0);
  EXPECT_EQ(transfer_code("printing-density"), 1);
  EXPECT_EQ(transfer_code("logarithmic"), 3);
  EXPECT_EQ(transfer_code("bt709"), 6);
  EXPECT_EQ(transfer_code("z-homogeneous"), 12);
  EXPECT_EQ(transfer_code("BT709"), std::nullopt);
  // Linear, logarithmic and Z are transfer characteristics, no colorimetry.
  EXPECT_EQ(colorimetry_code("bt709"), 6);
  EXPECT_EQ(colorimetry_code("pal"), 10);
  for (const char* none : {"linear", "logarithmic", "z-linear", "z-homogeneous", ""}) {
    EXPECT_EQ(colorimetry_code(none), std::nullopt) << none;
  }
  EXPECT_EQ(colorimetry_names(), "user-defined, printing-density, unspecified-video, "
                                 "smpte-274m, bt709, bt601-625, bt601-525, ntsc or pal");
}

std::uint32_t u32_at(const std::array<unsigned char, dpx_header_bytes>& h, std::size_t at) {
  return static_cast<std::uint32_t>(h[at]) << 24 | static_cast<std::uint32_t>(h[at + 1]) << 16 |
         static_cast<std::uint32_t>(h[at + 2]) << 8 | h[at + 3];
}

TEST(DpxHeader, NamesCutToTheirFieldsAndNumbersThatDoNotFit) {
  DpxFields fields;
  fields.size = {4096, 2160};
  fields.file_name = std::string(150, 'n');
  fields.frame_number = 4294967296; // past 32 bits: undefined, not wrapped
  const auto header = dpx_header(fields);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header[36])), std::string(99, 'n'));
  EXPECT_EQ(u32_at(header, 1712), 0xffffffffU);
  EXPECT_EQ(u32_at(header, 16), 2048U + 4096U * 2160U * 4U); // the file's size
  fields.frame_number = 0;
  EXPECT_EQ(u32_at(dpx_header(fields), 1712), 0U);
  // A name of two-byte characters is cut before a whole one: 49 of them, 98 bytes.
  fields.file_name.clear();
  for (int i = 0; i < 60; ++i) {
    fields.file_name += "\xc3\xa9";
  }
  const auto cut = dpx_header(fields);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&cut[36])), fields.file_name.substr(0, 98));
}

TEST(DpxHeader, EveryFieldOfAWholeHeader) {
  // The whole 2048-byte header of a 3x2 frame, written out here field by field
  // at the offsets SMPTE 268M (version 2.0) gives, big-endian; every byte not
  // set below is 0. The offsets are literal on purpose: a field moved in the
  // writer moves nowhere here.
  std::array<unsigned char, 2048> expected{};
  const auto u8 = [&](std::size_t at, std::uint8_t v) { expected[at] = v; };
  const auto u16 = [&](std::size_t at, std::uint16_t v) {
    u8(at, static_cast<std::uint8_t>(v >> 8));
    u8(at + 1, static_cast<std::uint8_t>(v));
  };
  const auto u32 = [&](std::size_t at, std::uint32_t v) {
    u16(at, static_cast<std::uint16_t>(v >> 16));
    u16(at + 2, static_cast<std::uint16_t>(v));
  };
  const auto text = [&](std::size_t at, const std::string& v) {
    std::copy(v.begin(), v.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const auto undefined = [&](std::size_t from, std::size_t to) { // [from, to) all 0xff
    for (std::size_t at = from; at < to; ++at) {
      u8(at, 0xff);
    }
  };
  // File information header, 0 to 767.
  u32(0, 0x53445058);                // magic number "SDPX": a big-endian file
  u32(4, 2048);                      // offset to the image data: right after the header
  text(8, "V2.0");                   // header format version
  u32(16, 2048 + 6 * 4);             // the file's size: header and six 32-bit words
  u32(20, 1);                        // ditto key: 1, not the same as the previous frame
  u32(24, 1664);                     // generic section header length: file, image, orientation
  u32(28, 384);                      // industry specific header length: film and television
  u32(32, 0);                        // user-defined header length: none
  text(36, "shot.1001.dpx");         // image file name (100 bytes)
  text(136, "2023:11:14:22:13:20Z"); // creation date and time (24 bytes)
  text(160, "Bitrell 9.9.9");        // creator (100 bytes); project and copyright empty
  undefined(660, 664);               // encryption key: not encrypted
  // Image information header, 768 to 1407.
  u16(768, 0);         // orientation: left to right, top to bottom
  u16(770, 1);         // number of image elements
  u32(772, 3);         // pixels per line
  u32(776, 2);         // lines per image element
  u32(780, 0);         // element 1: data sign, unsigned
  u32(784, 0);         // reference low data code value
  undefined(788, 792); // reference low quantity
  u32(792, 1023);      // reference high data code value
  undefined(796, 800); // reference high quantity
  u8(800, 50);         // descriptor: RGB
  u8(801, 6);          // transfer characteristic (bt709 here)
  u8(802, 7);          // colorimetric code (bt601-625 here)
  u8(803, 10);         // bit depth
  u16(804, 1);         // packing: filled to 32-bit words, method A
  u16(806, 0);         // encoding: none
  u32(808, 2048);      // offset to data
  u32(812, 0);         // end-of-line padding
  u32(816, 0);         // end-of-image padding; its description (32 bytes) empty
  for (std::size_t element = 852; element < 1356; element += 72) {
    undefined(element, element + 40); // elements 2 to 8 unused: every number undefined
  }
  // Orientation header, 1408 to 1663.
  u32(1408, 0);                       // x offset
  u32(1412, 0);                       // y offset
  undefined(1416, 1432);              // x and y centre, x and y original size
  text(1432, "shot.1001.rgba16");     // source image file name (100 bytes)
  text(1532, "2023:11:14:22:13:20Z"); // source image date and time (24 bytes)
  undefined(1620, 1628);              // border validity: the four borders undefined
  u32(1628, 1);                       // pixel aspect ratio: 1:1
  u32(1632, 1);
  undefined(1636, 1644); // x and y scanned size
  // Film information header, 1664 to 1919.
  u32(1712, 1001);       // frame position in sequence
  undefined(1716, 1732); // sequence length, held count, frame rate, shutter angle
  // Television information header, 1920 to 2047.
  undefined(1920, 1928); // SMPTE time code and user bits
  undefined(1928, 1931); // interlace, field number, video signal standard
  undefined(1932, 1972); // sample rates, frame rate, time offset, gamma, levels...

  DpxFields fields;
  fields.size = {3, 2};
  fields.file_name = "shot.1001.dpx";
  fields.frame_name = "shot.1001.rgba16";
  fields.created = "2023:11:14:22:13:20Z";
  fields.creator = "Bitrell 9.9.9";
  fields.frame_number = 1001;
  fields.choices.transfer = 6;
  fields.choices.colorimetry = 7;
  const auto header = dpx_header(fields);
  for (std::size_t at = 0; at < expected.size(); ++at) {
    EXPECT_EQ(header[at], expected[at]) << "at offset " << at;
  }
}

// A name the header holds by default (the frame's own file name) may hold any
// byte: each control character is written as '?', and a name too long for
// its field is cut at a character's start.
TEST(DpxHeader, ATextFieldHoldsNoControlCharacterAndWholeCharacters) {
  DpxFields fields;
  fields.size = {3, 2};
  fields.file_name = "shot\n1001.dpx";
  fields.frame_name = std::string(98, 'a') + "\xc3\xa9" + "\x7f"; // é across the field's end
  const auto header = dpx_header(fields);
  const DpxFacts facts = dpx_facts(header);
  EXPECT_EQ(facts.source_name, std::string(98, 'a'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.data()) + 36, 13), "shot?1001.dpx");
  fields.frame_name = "reel\t7\x7f";
  EXPECT_EQ(dpx_facts(dpx_header(fields)).source_name, "reel?7?");
}

// The digest that an output's record keeps of its header: the same for every
// run of the same options, whatever the time or this tool's version, and
// changed by every field that the options or the frame's place choose.
TEST(DpxHeader, ItsDigestLeavesOutOnlyTheRunsTimeAndTheDefaultCreator) {
  DpxFields fields;
  fields.size = {3, 2};
  fields.file_name = "shot.1001.dpx";
  fields.frame_name = "shot.1001.rgba16";
  fields.created = "2023:11:14:22:13:20Z";
  fields.creator = "Bitrell 9.9.9";
  fields.frame_number = 1001;
  const auto digest = [](const DpxFields& f) { return dpx_header_digest(dpx_header(f), false); };
  const std::uint64_t made = digest(fields);
  const auto same = [&](auto change) {
    DpxFields other = fields;
    change(other);
    return digest(other) == made;
  };
  EXPECT_TRUE(same([](DpxFields& f) { f.created = "2026:12:18:09:00:00Z"; }));
  EXPECT_TRUE(same([](DpxFields& f) { f.creator = "Bitrell 10.0.0"; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.size = {2, 3}; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.file_name = "shot.1002.dpx"; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.frame_name = "clip.mov"; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.frame_number = 1002; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.frame_number.reset(); }));
  EXPECT_FALSE(same([](DpxFields& f) { f.time_code = 0x01004117; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.choices.transfer = 6; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.choices.colorimetry = 6; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.choices.frame_rate = FrameRate{24, 1}; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.choices.user_bits = 0; }));
  EXPECT_FALSE(same([](DpxFields& f) { f.choices.levels = DpxLevels::video; }));
  for (std::size_t text = 1; text < dpx_text_count; ++text) { // the creator below
    EXPECT_FALSE(same([&](DpxFields& f) { f.choices.texts[text] = "x"; })) << text;
  }
  // A creator chosen by the user is part of what the header says.
  fields.choices.texts[0] = "Studio pipeline";
  const auto header = dpx_header(fields);
  DpxFields other_creator = fields;
  other_creator.choices.texts[0] = "Another pipeline";
  EXPECT_NE(dpx_header_digest(header, true), dpx_header_digest(dpx_header(other_creator), true));
  EXPECT_EQ(dpx_header_digest(std::span(header).first(2047), true), 0U);
}

// The fields that clients' delivery requirements ask for, at SMPTE 268M's offsets:
// bytes worked out by hand.
TEST(DpxHeader, TextFieldsUserBitsAndLevels) {
  DpxFields fields;
  fields.size = {3, 2};
  fields.creator = "Bitrell 9.9.9";
  const char* const texts[] = {"Studio",   "Project", "(c) 2026", "reel7-0042",
                               "Slate 12", "Scanner", "SN-1"};
  for (std::size_t i = 0; i < dpx_text_count; ++i) {
    fields.choices.texts[i] = texts[i];
  }
  fields.choices.user_bits = 0x12345678;
  const auto text_at = [](const std::array<unsigned char, dpx_header_bytes>& h, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(&h[at]));
  };
  const std::pair<std::size_t, std::size_t> places[] = {
      {160, 100}, {260, 200}, {460, 200}, {1732, 32}, {1764, 100}, {1556, 32}, {1588, 32}};
  const auto header = dpx_header(fields);
  for (std::size_t i = 0; i < dpx_text_count; ++i) {
    EXPECT_EQ(text_at(header, places[i].first), texts[i]) << i;
    EXPECT_EQ(dpx_text_fields()[i].offset, places[i].first);
    EXPECT_EQ(dpx_text_fields()[i].size, places[i].second);
  }
  EXPECT_EQ(u32_at(header, 1924), 0x12345678U);
  // The reference codes and the quantities they stand for.
  const struct {
    std::optional<DpxLevels> levels;
    std::uint32_t low, low_quantity, high, high_quantity;
  } rows[] = {
      {std::nullopt, 0, 0xffffffffU, 1023, 0xffffffffU},
      {DpxLevels::full, 0, 0xffffffffU, 1023, 0xffffffffU},
      {DpxLevels::video, 64, 0x00000000U, 940, 0x3f333333U}, // 0.0 and 0.7 volts
      {DpxLevels::film, 95, 0x3e428f5cU, 685, 0x3faf5c29U},  // densities 0.19 and 1.37
  };
  for (const auto& row : rows) {
    fields.choices.levels = row.levels;
    const auto levels = dpx_header(fields);
    EXPECT_EQ(u32_at(levels, 784), row.low);
    EXPECT_EQ(u32_at(levels, 788), row.low_quantity);
    EXPECT_EQ(u32_at(levels, 792), row.high);
    EXPECT_EQ(u32_at(levels, 796), row.high_quantity);
  }
  EXPECT_EQ(dpx_levels_named("video"), DpxLevels::video);
  EXPECT_EQ(dpx_levels_named("Video"), std::nullopt);
}

// The time code in SMPTE 12M's binary-coded decimal, and the frame rate as a
// 32-bit float in both headers: bytes worked out by hand.
TEST(DpxHeader, TimeCodeAndFrameRate) {
  DpxFields fields;
  fields.size = {3, 2};
  fields.time_code = 0x01004117; // 01:00:41:17
  fields.choices.frame_rate = FrameRate{24000, 1001};
  const auto header = dpx_header(fields);
  EXPECT_EQ(u32_at(header, 1920), 0x01004117U);
  EXPECT_EQ(u32_at(header, 1924), 0xffffffffU); // user bits
  EXPECT_EQ(u32_at(header, 1724), 0x41bfcee6U); // film header: 23.976024 frames a second
  EXPECT_EQ(u32_at(header, 1940), 0x41bfcee6U); // television header: the same
  EXPECT_EQ(u32_at(header, 1716), 0xffffffffU); // sequence length: not given
}

} // namespace
