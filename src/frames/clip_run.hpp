#pragma once

// A clip as an input: ffprobe gives its size, frame count, rate, time code and
// name (the defaults of the options that say them), and ffmpeg decodes its
// frames into a pipe that the stream's writer (stream_run) turns into outputs.
// Each picture is decoded exactly once, in order (-fps_mode passthrough), and
// the frames received are counted against those asked for. A rerun converts
// only the frames without a complete output: ffmpeg starts at the first of
// each run of them, seeking exactly to it.

#include "child_process.hpp"
#include "clip_job.hpp"
#include "options.hpp"
#include "timecode.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bitrell::frames {

/// One start of ffmpeg: from the clip's frame `first`, the frames `wanted`, by
/// their index after `first` (ascending); the frames between them are decoded
/// and read past.
struct ClipStretch {
  std::int64_t first = 0;
  std::vector<std::int64_t> wanted;
};

/// The starts of ffmpeg that decode the clip's frames `indexes` (ascending):
/// where the clip's frames come at its rate (`seekable`), a new start at each
/// gap too long to decode through; otherwise one start, from the clip's first
/// frame, since a time would not find a frame.
std::vector<ClipStretch> plan_stretches(std::span<const std::int64_t> indexes, bool seekable);

/// Where ffmpeg seeks to for the clip's frame `index`: half a frame before its
/// time at `rate`, in seconds ("12.345678"), so that the first frame it keeps
/// is that one whatever the rounding of the clip's times.
std::string seek_time(std::int64_t index, const FrameRate& rate);

/// Converts the clip that --clip names: the run's exit status.
int clip_run(Options& options);

/// What a run of the clip that --clip names sets up before it decodes: the
/// programs found, the clip read by ffprobe (and, while it reads, ffmpeg started
/// `early` from the clip's start where the run may begin there), the options'
/// defaults taken from it, the frames chosen and their outputs. A usage error,
/// or an empty string.
std::string prepare_clip(Options& options, ClipJob& job, std::unique_ptr<ChildProcess>& early);

/// Starts ffmpeg for a stretch of the job's clip, in `format`'s layout and
/// size: why it cannot start, or an empty string.
std::string start_ffmpeg(ChildProcess& ffmpeg, const ClipJob& job, const ClipStretch& stretch,
                         const OutputFormat& format);

} // namespace bitrell::frames
