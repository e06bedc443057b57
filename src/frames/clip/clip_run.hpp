#pragma once

// A clip as an input: ffprobe gives its size, rate, time code, name (the
// defaults of the options that say them) and table of frames, and ffmpeg
// decodes its frames into a pipe that the stream's writer (stream_run) turns
// into outputs. Each picture is decoded once, in presentation order
// (-fps_mode passthrough), and written only under the name of the frame its
// time says it is. A rerun converts only the frames without a complete
// output: ffmpeg starts before the first of each run of them, at a point from
// which it decodes whole, and the pictures before it are read past.

#include "cli/options.hpp"
#include "clip/clip_job.hpp"
#include "media/timecode.hpp"
#include "platform/child_process.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bitrell::frames {

/// One start of ffmpeg: the clip's frames `wanted`, by their index in the
/// clip (ascending), decoded from before `first` (from the clip's start where
/// the table gives no point to seek to); the frames between them are decoded
/// and read past.
struct ClipStretch {
  std::int64_t first = 0;
  std::vector<std::int64_t> wanted;
};

/// The starts of ffmpeg that decode the clip's frames `indexes` (ascending):
/// where the clip's frames are known by their times (`seekable`), a new start
/// at each gap too long to decode through; otherwise one start, from the
/// clip's first frame.
std::vector<ClipStretch> plan_stretches(std::span<const std::int64_t> indexes, bool seekable);

/// Converts the clip that --clip names: the run's exit status.
int clip_run(Options& options);

/// What a run of the clip that --clip names sets up before it decodes: the
/// programs found, the clip read by ffprobe (and, while it reads, ffmpeg started
/// `early`, where given, from the clip's start where the run may begin there),
/// the options' defaults taken from it, the frames chosen and their outputs. A
/// usage error, or an empty string.
std::string prepare_clip(Options& options, ClipJob& job, std::unique_ptr<ChildProcess>* early);

/// A stop before the run could start: its line, and its exit status.
int stopped_early();

/// Starts ffmpeg for a stretch of the job's clip, in `format`'s layout and
/// size: why it cannot start, or an empty string.
std::string start_ffmpeg(ChildProcess& ffmpeg, const ClipJob& job, const ClipStretch& stretch,
                         const OutputFormat& format);

} // namespace bitrell::frames
