#pragma once

// The header of a 10-bit RGB DPX file (SMPTE 268M, version 2.0), whose image
// data is exactly what the packing kernels write: 32-bit big-endian words, each
// holding R, G and B from the top and two zero bits at the bottom (filled to 32
// bits, method A). The header is big-endian, 2048 bytes: the file, image and
// orientation headers, then the film and television industry headers.

#include "media/timecode.hpp"
#include "pack.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

/// The widest and the tallest frame a size may name (--size, a clip's).
inline constexpr std::int64_t largest_side = 1000000;

/// "WIDTHxHEIGHT", each from 1 to largest_side: the size, or nothing.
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

/// The header's text fields that a client's delivery requirements may ask for, by the
/// names --header takes, in the order of the table dpx_text_fields gives.
enum class DpxText { creator, project, copyright, frame_id, slate, input_device, input_serial };
inline constexpr std::size_t dpx_text_count = 7;

/// A text field: its name for --header, where it is and how many bytes it has
/// (its text at most one fewer: a NUL ends it).
struct DpxTextField {
  std::string_view name;
  std::size_t offset;
  std::size_t size;
};
const std::array<DpxTextField, dpx_text_count>& dpx_text_fields();
/// The source image name's field: its text at most one fewer bytes.
inline constexpr std::size_t dpx_source_name_bytes = 100;

/// The image element's reference codes, as --levels names them: full range
/// (0 to 1023), video (64 to 940) or film (95 to 685).
enum class DpxLevels { full, video, film };
std::optional<DpxLevels> dpx_levels_named(std::string_view name);

/// --timecode: the time code of the frame numbered `frame` (TIMECODE@N), from
/// which every numbered frame's is counted; without @N the run decides which
/// frame (settle).
struct TimecodeOrigin {
  Timecode timecode;
  std::optional<std::int64_t> frame;
  bool operator==(const TimecodeOrigin&) const = default;
};

/// What a run chooses of its DPX files' headers, the same for every frame; each
/// field unset where the user gave none.
struct DpxChoices {
  std::optional<std::uint8_t> transfer;    ///< 0 (user-defined) when unset
  std::optional<std::uint8_t> colorimetry; ///< the same
  std::optional<std::string> source_name;  ///< else each frame's file name
  std::optional<FrameRate> frame_rate;     ///< frames a second, in both headers
  std::optional<TimecodeOrigin> timecode;  ///< needs `frame_rate`
  std::array<std::optional<std::string>, dpx_text_count> texts; ///< --header; the creator
                                                                ///< is this tool when unset
  std::optional<std::uint32_t> user_bits;
  std::optional<DpxLevels> levels; ///< full range when unset
  bool operator==(const DpxChoices&) const = default;
};

/// What one DPX file's header says: the run's choices, and of the frame itself.
struct DpxFields {
  FrameSize size;
  std::string file_name;                    ///< the DPX file's own name
  std::string frame_name;                   ///< the name of the frame it was converted from
  std::string created;                      ///< "YYYY:MM:DD:hh:mm:ssZ"
  std::string creator;                      ///< the creator when the choices name none
  std::optional<std::int64_t> frame_number; ///< of a sequence's frame
  std::optional<std::uint32_t> time_code;   ///< SMPTE 12M's binary-coded decimal
  DpxChoices choices;
};

/// The header of a DPX file whose image data follows it.
std::array<unsigned char, dpx_header_bytes> dpx_header(const DpxFields& fields);

/// A digest of what `header` (a DPX file's first dpx_header_bytes) says,
/// leaving out what differs from run to run of the same options: its creation
/// times, and its creator unless `creator_chosen`. Two headers of one frame by
/// the same options have the same digest; any other field changed changes it.
std::uint64_t dpx_header_digest(std::span<const unsigned char> header, bool creator_chosen);

/// A time in seconds since 1970 as a DPX creation time, in UTC.
std::string dpx_time(std::int64_t seconds_since_1970);
/// The last second a DPX creation time can hold: the end of the year 9999.
inline constexpr std::int64_t last_dpx_time = 253402300799;

/// An image element as its header describes it (SMPTE 268M's 72 bytes).
struct DpxElement {
  std::uint32_t low_code = 0, high_code = 0; ///< its reference codes
  std::uint8_t descriptor = 0, transfer = 0, colorimetry = 0, bits = 0;
  std::uint16_t packing = 0, encoding = 0;
  std::optional<std::uint32_t> data_offset;   ///< where its data starts
  std::optional<std::uint32_t> line_padding;  ///< bytes after each line
  std::optional<std::uint32_t> image_padding; ///< bytes after its last line
};

/// The most image elements a DPX file holds.
inline constexpr std::size_t dpx_most_elements = 8;

/// What a DPX header states, in the file's byte order (SDPX big-endian, XPDS
/// little-endian): what a check of a delivery reads. A field of all ones is
/// undefined, so absent, and so is a rate that is no number; so are the film
/// and television headers' fields where the header ends before them (its
/// image data starts there, or its industry headers' size leaves them out),
/// never read out of the picture.
struct DpxFacts {
  std::uint32_t magic = 0; ///< its first four bytes, most significant first
  bool little_endian = false;
  std::uint32_t image_offset = 0;
  std::string version;
  std::uint32_t file_bytes = 0; ///< the file's size, as the header gives it
  std::uint16_t orientation = 0;
  std::uint16_t elements = 0; ///< as the header counts them
  std::uint32_t width = 0, height = 0;
  /// The elements the header describes: as many as it counts, up to 8.
  std::vector<DpxElement> image_elements;
  // The first element's, for the comparisons of a sequence's files.
  std::uint8_t descriptor = 0, transfer = 0, colorimetry = 0, bits = 0;
  std::uint16_t packing = 0, encoding = 0;
  std::uint32_t data_offset = 0;                 ///< the first element's (0 when undefined)
  std::uint32_t low_code = 0, high_code = 0;     ///< the first element's reference codes
  std::array<std::string, dpx_text_count> texts; ///< the fields --header names, by DpxText
  std::string source_name;
  bool film_header = false;       ///< the header holds a film header
  bool television_header = false; ///< the header holds a television header
  std::optional<std::uint32_t> frame_position;
  std::optional<float> frame_rate; ///< the film header's
  std::optional<std::uint32_t> time_code;
  std::optional<std::uint32_t> user_bits;
};

/// The facts of `header`, a DPX file's first dpx_header_bytes.
DpxFacts dpx_facts(std::span<const unsigned char, dpx_header_bytes> header);

} // namespace bitrell::frames
