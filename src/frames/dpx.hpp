#pragma once

// The header of a 10-bit RGB DPX file (SMPTE 268M, version 2.0), whose image
// data is exactly what the packing kernels write: 32-bit big-endian words, each
// holding R, G and B from the top and two zero bits at the bottom (filled to 32
// bits, method A). The header is big-endian, 2048 bytes: the file, image and
// orientation headers, then the film and television industry headers.

#include "pack.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bitrell::frames {

inline constexpr std::size_t dpx_header_bytes = 2048;

/// The length of the DPX file of a frame of `frame_bytes`: its header, then the
/// packed words.
constexpr std::int64_t dpx_file_bytes(std::int64_t frame_bytes) noexcept {
  return static_cast<std::int64_t>(dpx_header_bytes) + packed_bytes(frame_bytes);
}

/// The longest DPX file: its header states the file's size in 32 bits.
inline constexpr std::int64_t largest_dpx_file = 0xffffffff;

/// A frame's size in pixels, as --size gives it ("1920x1080").
struct FrameSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  /// The bytes of a frame of this size: four 16-bit components a pixel.
  [[nodiscard]] std::int64_t frame_bytes() const noexcept { return width * height * 8; }
};

/// "WIDTHxHEIGHT", each from 1 to 1,000,000: the size, or nothing.
std::optional<FrameSize> parse_frame_size(std::string_view text);

/// A code of SMPTE 268M's tables of transfer characteristics and colorimetry
/// codes, by the name users give it ("bt709"); each table lists the names it
/// takes.
struct DpxCode {
  std::string_view name;
  std::uint8_t code;
};
std::optional<std::uint8_t> transfer_code(std::string_view name);
std::optional<std::uint8_t> colorimetry_code(std::string_view name);
/// The names each takes, as "a, b or c".
std::string transfer_names();
std::string colorimetry_names();

/// What a DPX file's header says of its image and where it comes from.
struct DpxFields {
  FrameSize size;
  std::string file_name;                    ///< the DPX file's own name
  std::string frame_name;                   ///< the name of the frame it was converted from
  std::string created;                      ///< "YYYY:MM:DD:hh:mm:ssZ"
  std::string creator;                      ///< "Bitrell 1.0.0"
  std::optional<std::int64_t> frame_number; ///< of a sequence's frame
  std::optional<std::uint32_t> time_code;   ///< SMPTE 12M's binary-coded decimal
  std::optional<float> frame_rate;          ///< frames a second, in both headers
  std::uint8_t transfer = 0;                ///< 0: user-defined
  std::uint8_t colorimetry = 0;
};

/// The header of a DPX file whose image data follows it.
std::array<unsigned char, dpx_header_bytes> dpx_header(const DpxFields& fields);

/// Whether `header` (a DPX file's first dpx_header_bytes, or fewer) is the
/// header of a 10-bit RGB DPX file of the size, transfer and colorimetry of
/// `fields`, and of their frame position, time code and frame rate (or none),
/// as dpx_header writes one.
bool dpx_header_describes(std::span<const unsigned char> header, const DpxFields& fields);

/// A time in seconds since 1970 as a DPX creation time, in UTC.
std::string dpx_time(std::int64_t seconds_since_1970);

} // namespace bitrell::frames
