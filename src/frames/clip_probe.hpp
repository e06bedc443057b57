#pragma once

// What ffprobe says of a clip's first video stream (its JSON output): the size,
// the frame count, the rate, the time code (the stream's tag, else the
// container's), which a clip's run takes as the defaults of its options.

#include "child_process.hpp"
#include "dpx.hpp"
#include "timecode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bitrell::frames {

struct ClipInfo {
  FrameSize size;
  std::int64_t frames = 0; ///< 0 where the container does not say (counted then)
  FrameRate rate;          ///< the stream's base rate, else its average
  /// Whether the frames come at the rate, as far as the container says: a frame
  /// k is then found by seeking to its time.
  bool even = true;
  std::optional<std::string> timecode; ///< the time code of its first frame, as tagged
};

/// The first video stream's facts from `json` (ffprobe -show_entries stream=...
/// -of json): why they cannot be had (no video stream, no size), or an empty
/// string.
std::string read_probe(std::string_view json, ClipInfo& info);

/// The packets counted (-count_packets, stream=nb_read_packets), or nothing.
std::optional<std::int64_t> read_packet_count(std::string_view json);

/// Runs `ffprobe` on `clip` and reads what it says into `info`, counting the
/// frames where the container does not give them: why it could not (ffprobe's
/// own last lines where it failed), or an empty string.
std::string probe_clip(const fs::path& ffprobe, const fs::path& clip, ClipInfo& info);

/// A clip's name for ffmpeg and ffprobe: "file:" before it, so that no name is
/// read as an option, a protocol or a device.
std::string clip_argument(const fs::path& clip);

} // namespace bitrell::frames
