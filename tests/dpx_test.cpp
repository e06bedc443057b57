// The DPX header's own rules: the frame size --size reads, the creation time's
// calendar, SMPTE 268M's codes by name, and fields that fit or are undefined.

#include "dpx.hpp"

#include <gtest/gtest.h>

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

} // namespace
