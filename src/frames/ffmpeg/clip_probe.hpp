#pragma once

// What ffprobe says of a clip's first video stream (its JSON output): the size,
// the rate, the time code (the stream's tag, else the container's), which a
// clip's run takes as the defaults of its options; and its table of frames
// (clip_table), from which the frames are counted and known.

#include "ffmpeg/clip_table.hpp"
#include "media/dpx.hpp"
#include "media/timecode.hpp"
#include "platform/child_process.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bitrell::frames {

struct ClipInfo {
  FrameSize size;
  std::int64_t frames = 0;             ///< the frames of its table
  std::int64_t listed = 0;             ///< the frames its container lists (0: it lists none)
  FrameRate rate;                      ///< the stream's base rate, else its average
  std::optional<TimeBase> time_base;   ///< the unit of its times
  std::optional<std::string> timecode; ///< the time code of its first frame, as tagged
  ClipTable table;
};

/// The first video stream's facts from `json` (ffprobe -show_entries stream=...
/// -of json): why they cannot be had (no video stream, no size), or an empty
/// string.
std::string read_probe(std::string_view json, ClipInfo& info);

/// Runs `ffprobe` on `clip` and reads what it says into `info`, its table
/// too: why it could not (ffprobe's own last lines where it failed; "stopped"
/// when the run is stopping), or an empty string.
std::string probe_clip(const fs::path& ffprobe, const fs::path& clip, ClipInfo& info);

/// A clip's name for ffmpeg and ffprobe: "file:" before it, so that no name is
/// read as an option, a protocol or a device.
std::string clip_argument(const fs::path& clip);

} // namespace bitrell::frames
