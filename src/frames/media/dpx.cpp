#include "media/dpx.hpp"

#include "media/dpx_layout.hpp"
#include "text/path_text.hpp"
#include "text/utc_time.hpp"
#include "text/whole_number.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace bitrell::frames {

using namespace dpx_layout;

namespace {

// SMPTE 268M's table of transfer characteristics; the colorimetric table is the
// same but for the codes that are no colorimetry (linear, logarithmic, Z).
constexpr DpxCode transfers[] = {
    {"user-defined", 0},
    {"printing-density", 1},
    {"linear", 2},
    {"logarithmic", 3},
    {"unspecified-video", 4},
    {"smpte-274m", 5},
    {"bt709", 6},
    {"bt601-625", 7},
    {"bt601-525", 8},
    {"ntsc", 9},
    {"pal", 10},
    {"z-linear", 11},
    {"z-homogeneous", 12},
};

bool is_colorimetry(std::uint8_t code) { return code != 2 && code != 3 && code < 11; }

std::string names_of(bool colorimetry) {
  std::string names;
  std::size_t left = 0;
  for (const DpxCode& entry : transfers) {
    if (!colorimetry || is_colorimetry(entry.code)) {
      ++left;
    }
  }
  for (const DpxCode& entry : transfers) {
    if (colorimetry && !is_colorimetry(entry.code)) {
      continue;
    }
    names += entry.name;
    --left;
    names += left > 1 ? ", " : left == 1 ? " or " : "";
  }
  return names;
}

// Fields that follow the source's time rather than the options: the creation times.
constexpr std::size_t file_created = generic_header + 136;
constexpr std::size_t source_created = orientation_header + 124;
constexpr std::size_t time_bytes = 24;

// The reference codes of each of --levels, and the quantities they stand for,
// as SMPTE 268M defines them: none for full range, whose signal it does not
// name; volts of a video signal (0 to 0.7); printing density, 0.002 a code.
struct LevelCodes {
  std::string_view name;
  std::uint32_t low, high;
  std::optional<float> low_quantity, high_quantity;
};
constexpr LevelCodes level_codes[] = {
    {"full", 0, 1023, std::nullopt, std::nullopt},
    {"video", 64, 940, 0.0F, 0.7F},
    {"film", 95, 685, 0.19F, 1.37F},
};

// 64-bit FNV-1a: a digest that is the same on every platform and build.
std::uint64_t fnv1a(std::span<const unsigned char> bytes, std::uint64_t hash) {
  for (const unsigned char byte : bytes) {
    hash = (hash ^ byte) * 0x100000001b3ULL;
  }
  return hash;
}

// The film header's frame position: a number that fits, else undefined.
std::uint32_t frame_position_field(std::optional<std::int64_t> position) {
  return position && *position >= 0 && *position < static_cast<std::int64_t>(undefined)
             ? static_cast<std::uint32_t>(*position)
             : undefined;
}

// A number as a 32-bit float's bits; else undefined.
std::uint32_t float_field(std::optional<float> value) {
  return value ? std::bit_cast<std::uint32_t>(*value) : undefined;
}

class HeaderWriter {
public:
  explicit HeaderWriter(std::array<unsigned char, dpx_header_bytes>& bytes) : bytes_(bytes) {}

  void u8(std::size_t at, std::uint8_t value) { bytes_[at] = value; }
  void u16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<unsigned char>(value >> 8);
    bytes_[at + 1] = static_cast<unsigned char>(value);
  }
  void u32(std::size_t at, std::uint32_t value) {
    u16(at, static_cast<std::uint16_t>(value >> 16));
    u16(at + 2, static_cast<std::uint16_t>(value));
  }
  void undefined_u32s(std::size_t at, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      u32(at + 4 * i, undefined);
    }
  }
  /// Text in a field of `size` bytes, cut (not inside a UTF-8 character) to
  /// leave at least one NUL after it.
  // A text cut to its field at a character's start, each control character
  // (a line break in a file's name, which readers show as it comes) as '?'.
  void text(std::size_t at, std::size_t size, std::string_view value) {
    std::size_t length = std::min(value.size(), size - 1);
    while (length < value.size() && length > 0 && !starts_a_character(value, length)) {
      --length;
    }
    std::transform(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(length),
                   bytes_.begin() + static_cast<std::ptrdiff_t>(at), [](char c) {
                     const auto byte = static_cast<unsigned char>(c);
                     return byte < 0x20 || byte == 0x7f ? static_cast<unsigned char>('?') : byte;
                   });
  }

private:
  std::array<unsigned char, dpx_header_bytes>& bytes_;
};

} // namespace

std::optional<FrameSize> parse_frame_size(std::string_view text) {
  const auto x = text.find('x');
  if (x == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> width = whole_number(text.substr(0, x), 1, largest_side);
  const std::optional<std::int64_t> height = whole_number(text.substr(x + 1), 1, largest_side);
  if (!width || !height) {
    return std::nullopt;
  }
  return FrameSize{*width, *height};
}

std::optional<std::uint8_t> transfer_code(std::string_view name) {
  for (const DpxCode& entry : transfers) {
    if (entry.name == name) {
      return entry.code;
    }
  }
  return std::nullopt;
}

std::optional<std::uint8_t> colorimetry_code(std::string_view name) {
  const auto code = transfer_code(name);
  return code && is_colorimetry(*code) ? code : std::nullopt;
}

std::string transfer_names() { return names_of(false); }
std::string colorimetry_names() { return names_of(true); }

const std::array<DpxTextField, dpx_text_count>& dpx_text_fields() { return text_fields; }

std::optional<DpxLevels> dpx_levels_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(level_codes); ++i) {
    if (level_codes[i].name == name) {
      return static_cast<DpxLevels>(i);
    }
  }
  return std::nullopt;
}

std::uint64_t dpx_header_digest(std::span<const unsigned char> header, bool creator_chosen) {
  if (header.size() < dpx_header_bytes) {
    return 0;
  }
  // The bytes in order, each part left out skipped: no copy of the header.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  std::size_t at = 0;
  const auto skip = [&](std::size_t from, std::size_t bytes) {
    hash = fnv1a(header.subspan(at, from - at), hash);
    at = from + bytes;
  };
  skip(file_created, time_bytes);
  if (!creator_chosen) {
    skip(text_fields[0].offset, text_fields[0].size);
  }
  skip(source_created, time_bytes);
  return fnv1a(header.subspan(at, dpx_header_bytes - at), hash);
}

std::string dpx_time(std::int64_t seconds) {
  const UtcTime utc = utc_time(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d:%02u:%02u:%02d:%02d:%02dZ", utc.year, utc.month, utc.day,
                utc.hour, utc.minute, utc.second);
  return text;
}

std::array<unsigned char, dpx_header_bytes> dpx_header(const DpxFields& fields) {
  std::array<unsigned char, dpx_header_bytes> bytes{};
  HeaderWriter put(bytes);

  // The file information header.
  put.u32(0, 0x53445058U); // "SDPX": the magic number, big-endian
  put.u32(4, dpx_header_bytes);
  put.text(8, 8, "V2.0");
  put.u32(16, static_cast<std::uint32_t>(dpx_file_bytes(fields.size.frame_bytes())));
  put.u32(20, 1);                              // ditto key: not the same as the frame before
  put.u32(24, film_header);                    // the generic headers' size
  put.u32(28, dpx_header_bytes - film_header); // the industry headers' size
  put.u32(32, 0);                              // no user data
  put.text(36, 100, fields.file_name);
  put.text(file_created, time_bytes, fields.created);
  put.u32(660, undefined); // not encrypted
  const DpxChoices& choices = fields.choices;
  for (std::size_t i = 0; i < dpx_text_count; ++i) {
    const std::optional<std::string>& text = choices.texts[i];
    put.text(text_fields[i].offset, text_fields[i].size,
             text     ? *text
             : i == 0 ? fields.creator
                      : std::string());
  }

  // The image information header: one element of RGB, 10 bits, filled method A.
  put.u16(image_header, 0); // left to right, top to bottom
  put.u16(image_header + 2, 1);
  put.u32(image_header + 4, static_cast<std::uint32_t>(fields.size.width));
  put.u32(image_header + 8, static_cast<std::uint32_t>(fields.size.height));
  const LevelCodes& levels =
      level_codes[static_cast<std::size_t>(choices.levels.value_or(DpxLevels::full))];
  put.u32(element, 0); // unsigned
  put.u32(element + 4, levels.low);
  put.u32(element + 8, float_field(levels.low_quantity));
  put.u32(element + 12, levels.high);
  put.u32(element + 16, float_field(levels.high_quantity));
  put.u8(element + 20, 50); // RGB
  put.u8(element + 21, choices.transfer.value_or(0));
  put.u8(element + 22, choices.colorimetry.value_or(0));
  put.u8(element + 23, 10); // bits
  put.u16(element + 24, 1); // filled to 32 bits, method A
  put.u16(element + 26, 0); // no encoding
  put.u32(element + 28, dpx_header_bytes);
  put.u32(element + 32, 0); // no padding at the end of a line
  put.u32(element + 36, 0); // nor of the image
  for (std::size_t unused = element + 72; unused < element + 8 * 72; unused += 72) {
    put.undefined_u32s(unused, 10);
  }

  // The orientation header: the source's name, and the rest undefined.
  put.u32(orientation_header, 0); // x offset
  put.u32(orientation_header + 4, 0);
  put.undefined_u32s(orientation_header + 8, 4); // centre, original size
  put.text(orientation_header + 24, dpx_source_name_bytes, fields.frame_name);
  put.text(source_created, time_bytes, fields.created);
  for (std::size_t border = 0; border < 4; ++border) {
    put.u16(orientation_header + 212 + 2 * border, 0xffff);
  }
  put.u32(orientation_header + 220, 1); // square pixels
  put.u32(orientation_header + 224, 1);
  put.undefined_u32s(orientation_header + 228, 2); // scanned size

  // The film header: the frame's number in its sequence, and the frame rate.
  put.undefined_u32s(film_header + 48, 5); // position, length, held, rate, shutter
  put.u32(film_header + 48, frame_position_field(fields.frame_number));
  const std::optional<float> rate =
      choices.frame_rate ? std::optional<float>(choices.frame_rate->as_float()) : std::nullopt;
  put.u32(film_header + 60, float_field(rate));

  // The television header: the time code, the user bits and the frame rate,
  // where given.
  put.u32(television_header, fields.time_code.value_or(undefined));
  put.u32(television_header + 4, choices.user_bits.value_or(undefined));
  for (std::size_t byte = 8; byte < 11; ++byte) {
    put.u8(television_header + byte, 0xff); // interlace, field, video signal
  }
  put.undefined_u32s(television_header + 12, 10);
  put.u32(television_header + 20, float_field(rate)); // temporal sampling
  return bytes;
}

} // namespace bitrell::frames
