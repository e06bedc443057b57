#pragma once

// A clip's run before anything is decoded: the defaults the clip gives the
// options, the outputs' pattern, the frames taken (--frames, --slice), each
// taken for a file of its decoded bytes with the clip's time, and which of
// them have a complete output.

#include "cli/options.hpp"
#include "ffmpeg/clip_probe.hpp"
#include "run/frame_job.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace bitrell::frames {

// What a clip's run holds: the clip, its frames, and what the outputs are.
struct ClipJob {
  fs::path ffmpeg;
  fs::path clip;
  ClipInfo info;
  PathInfo clip_status;
  FramePattern outputs;
  std::int64_t start = 1;
  std::vector<std::int64_t> indexes; // the frames taken, by their index in the clip
  std::vector<Frame> frames;         // the same frames, as frames of the run

  [[nodiscard]] ClipPlace place(std::int64_t index) const { return {clip_status.size, index}; }
};

/// ffmpeg decodes to the layout it makes fastest, planar gbrp16le, unless
/// --pix-fmt names another.
void take_layout(OutputFormat& format);

/// What the clip gives the options that the user left out: the size, and of
/// DPX files the rate, the time code (of frame `start`) and the source name.
void take_defaults(Options& options, const ClipInfo& info, std::int64_t start);

/// The outputs' pattern: -o's, or NAME.%04d.dpx beside the clip, its name
/// taken as it is, whatever it holds (a '%' in it numbers nothing).
FramePattern output_pattern(const Options& options);

/// What the run says it took from the clip, a line for standard error:
/// "bitrell-frames: reel.mov: 1920x1080, 48 frames at 24000/1001 a second, time
/// code 01:00:41:17".
std::string taken_from(const fs::path& clip, const ClipInfo& info);

/// A warning for standard error where the clip holds fewer packets than its
/// container lists (a clip cut short), or an empty string.
std::string short_clip_warning(const fs::path& clip, const ClipInfo& info);

/// The clip's frames the run takes into `indexes`, by their index in the clip:
/// every frame, or --frames' output numbers; then --slice's part of them. A
/// usage error, or an empty string.
std::string select_frames(const Options& options, std::int64_t clip_frames, std::int64_t start,
                          std::vector<std::int64_t>& indexes);

/// The job's frames, one for each index taken.
void make_frames(ClipJob& job, const OutputFormat& format);

/// Whether the job's frame `k` has a complete output.
Completeness completeness(const ClipJob& job, std::size_t k, const OutputFormat& format);

/// -n of a clip: the outputs without a complete output; the exit status.
int list_missing(const ClipJob& job, const Options& options);

} // namespace bitrell::frames
