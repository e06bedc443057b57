#pragma once

// Where a frame's DPX output places it in its clip (its frame position and
// time code), and the header that says so.

#include "gather/frame.hpp"
#include "media/output_format.hpp"
#include "media/timecode.hpp"
#include "system_io.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bitrell::frames {

/// The DPX frame position of a frame's output: its number in its sequence (by
/// --offset), else the number its name ends in (number_in_name), if any.
std::optional<std::int64_t> frame_position(const Frame& frame);

/// The lowest frame position of `frames`, if any has one: the first numbered
/// frame in frame order.
std::optional<std::int64_t> first_position(std::span<const Frame> frames);

/// Where a frame's DPX header places it in its clip: its frame position, and
/// the time code counted to it from the run's (--timecode), if it has both.
struct FramePlace {
  std::optional<std::int64_t> position;
  std::optional<Timecode> timecode;
};

/// A frame's place, worked out once for its turn.
FramePlace frame_place(const Frame& frame, const OutputFormat& format);

/// The header of `frame`'s DPX output at its `place`, which names `source_name`
/// as the image's source, made from a source last modified at `source_time`
/// (OutputFormat::created).
std::array<unsigned char, dpx_header_bytes>
frame_header(const Frame& frame, const FramePlace& place, const OutputFormat& format,
             std::string_view source_name, const std::optional<FileTime>& source_time);

/// The DPX header a conversion by `format` writes for `frame`, but for its
/// creation times, which follow the source.
std::array<unsigned char, dpx_header_bytes> conversion_header(const Frame& frame,
                                                              const OutputFormat& format);

/// The frame's source name in its header: the run's, else the frame's file name.
std::string frame_source_name(const Frame& frame, const OutputFormat& format);

} // namespace bitrell::frames
