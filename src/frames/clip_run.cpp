#include "clip_run.hpp"

#include "child_process.hpp"
#include "clip_job.hpp"
#include "clip_probe.hpp"
#include "format_options.hpp"
#include "host.hpp"
#include "path_text.hpp"
#include "run_setup.hpp"
#include "run_view.hpp"
#include "stream_run.hpp"

#include "system_io.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace bitrell::frames {

namespace {

// A gap of at most this many frames is decoded through rather than sought
// past: a start of ffmpeg costs about as much.
constexpr std::int64_t read_through = 24;

// Where the user's setting is none, ffmpeg's large packets come from huge pages:
// without it each frame's packet is fresh memory, a page fault every 4 KiB.
const std::vector<std::string> ffmpeg_environment = {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};

std::string missing_program(const std::string& name, const Options& options) {
  return options.ffmpeg
             ? "--clip needs " + name + ", which is not in " + escaped_path(*options.ffmpeg)
             : "--clip needs " + name +
                   ", which is not in the PATH (Debian's package ffmpeg has it; or "
                   "give its folder with --ffmpeg)";
}

// The pixel format ffmpeg writes: the run's --pix-fmt, planar 16-bit by default.
std::string pixel_format(const OutputFormat& format) {
  return std::string(format.planar ? "gbrp16" : "rgba64") +
         (format.components == ByteOrder::little ? "le" : "be");
}

// ffmpeg's arguments: from the clip's frame `first` (sought at `rate`), at most
// `frames` of them (all, without), scaled to `scale` if given, in the format's
// layout.
std::vector<std::string> ffmpeg_arguments(const fs::path& clip, std::int64_t first,
                                          const FrameRate& rate, std::optional<std::int64_t> frames,
                                          std::optional<FrameSize> scale,
                                          const OutputFormat& format) {
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error"};
  if (first > 0) {
    arguments.insert(arguments.end(), {"-ss", seek_time(first, rate)});
  }
  arguments.insert(arguments.end(), {"-i", clip_argument(clip), "-map", "0:v:0"});
  if (frames) {
    arguments.insert(arguments.end(), {"-frames:v", std::to_string(*frames)});
  }
  arguments.insert(arguments.end(), {"-fps_mode", "passthrough"});
  if (scale) {
    arguments.insert(arguments.end(),
                     {"-s", std::to_string(scale->width) + "x" + std::to_string(scale->height)});
  }
  arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", pixel_format(format), "-"});
  return arguments;
}

} // namespace

std::string start_ffmpeg(ChildProcess& ffmpeg, const ClipJob& job, const ClipStretch& stretch,
                         const OutputFormat& format) {
  const bool scaled =
      format.size->width != job.info.size.width || format.size->height != job.info.size.height;
  return ffmpeg.start(job.ffmpeg,
                      ffmpeg_arguments(job.clip, stretch.first, job.info.rate,
                                       stretch.wanted.back() + 1,
                                       scaled ? format.size : std::nullopt, format),
                      ffmpeg_environment);
}

namespace {

// The ffmpeg that a run starts while ffprobe reads the clip, so that the two
// programs' starts overlap: from the clip's first frame to its last, at its own
// size, for the run that converts it from its first frame (most first runs).
// Nothing where the run cannot be such a run.
std::unique_ptr<ChildProcess> start_early(const fs::path& ffmpeg, const Options& options) {
  if (options.dry_run || options.format.size || options.request.frame_ranges ||
      options.slice_index != 0) {
    return nullptr;
  }
  auto early = std::make_unique<ChildProcess>();
  if (!early
           ->start(
               ffmpeg,
               ffmpeg_arguments(*options.clip, 0, {}, std::nullopt, std::nullopt, options.format),
               ffmpeg_environment)
           .empty()) {
    return nullptr;
  }
  return early;
}

// Fails each frame of a stretch from its `received`-th on: ffmpeg gave no
// picture for it. `places`: the stretch's frames' places among the run's.
void fail_unreceived(const ClipJob& job, std::span<const std::size_t> places, std::int64_t received,
                     const std::string& why, RunView& view) {
  for (auto k = static_cast<std::size_t>(received); k < places.size(); ++k) {
    Report missed;
    missed.index = places[k];
    missed.outcome = {Outcome::Kind::failed, "not received from ffmpeg" + why, 0, {}};
    view.add(job.frames[places[k]], missed);
  }
}

// Runs ffmpeg for one stretch, its frames written by the stream's writer:
// false when the run must end (a stop, or a frame that could not be written).
// `started`: an ffmpeg already decoding the clip from its first frame, for a
// stretch that starts there.
bool convert_stretch(const ClipJob& job, const ClipStretch& stretch,
                     std::span<const std::size_t> places, const JobContext& context, RunView& view,
                     std::vector<Frame>& written, std::unique_ptr<ChildProcess> started) {
  std::unique_ptr<ChildProcess> own = std::move(started);
  if (!own) {
    own = std::make_unique<ChildProcess>();
    if (const std::string refusal = start_ffmpeg(*own, job, stretch, context.format);
        !refusal.empty()) {
      fail_unreceived(job, places, 0, " (it cannot start: " + refusal + ")", view);
      return true;
    }
  }
  ChildProcess& ffmpeg = *own;
  StreamRequest request;
  request.name = job.clip;
  request.outputs = job.outputs;
  request.start = job.start + stretch.first;
  request.wanted = stretch.wanted;
  request.clip = ClipSource{job.clip_status, stretch.first};
  File& pipe = ffmpeg.output();
  pipe.widen_pipe();
  const StreamEnd end = convert_stream(pipe, request, context, view);
  written.insert(written.end(), end.written.begin(), end.written.end());
  if (stop_signal() != 0) {
    return false;
  }
  const bool all_begun = end.begun == static_cast<std::int64_t>(stretch.wanted.size());
  if (end.writer_ended) {
    // A frame could not be written, and the rest are not started; or ffmpeg
    // gave more than was asked. Either way it is ended here.
    ffmpeg.stop();
    return all_begun;
  }
  // The pipe ended: ffmpeg is ending, and is waited for.
  const ChildEnd ended = ffmpeg.wait();
  if (all_begun) {
    return true;
  }
  std::string why;
  if (!ended.succeeded()) {
    const std::string tail = ffmpeg.error_tail();
    error_write(std::string(program) + ": ffmpeg failed on " + escaped_path(job.clip) + " (" +
                ended.text() + ")" + (tail.empty() ? "" : ": " + escape(tail)) + "\n");
    why = " (it failed: " + ended.text() + ")";
  } else {
    why = " (the clip ended before it)";
  }
  fail_unreceived(job, places, end.begun, why, view);
  return true;
}

int convert_clip(ClipJob& job, const Options& options, std::unique_ptr<ChildProcess> early) {
  const OutputFormat& format = options.format;
  RunBasis run(options);
  if (const std::string refusal = open_joblog(options, run.joblog); !refusal.empty()) {
    return usage_error(refusal);
  }
  RunView view(static_cast<std::int64_t>(job.frames.size()), run.writer.host(),
               std::move(run.joblog), line_shown(options), RunView::Naming::outputs);
  if (options.manifest) {
    view.keep_manifest({*options.manifest, job.outputs.folder()}, run.writer);
  }

  // The frames without a complete output, by their place in the run's; those
  // with one are counted as complete.
  std::vector<std::int64_t> missing;
  std::vector<std::size_t> missing_at; // each one's place among the run's frames
  for (std::size_t k = 0; k < job.frames.size(); ++k) {
    const Completeness done =
        options.redo ? Completeness::incomplete : completeness(job, k, format);
    if (done == Completeness::incomplete) {
      missing.push_back(job.indexes[k]);
      missing_at.push_back(k);
      continue;
    }
    Report complete;
    complete.index = k;
    complete.outcome = {Outcome::Kind::complete, {}, 0, {}, done == Completeness::unrecorded};
    view.add(job.frames[k], complete);
  }

  std::vector<Frame> written;
  std::size_t done = 0; // the missing frames the stretches so far took
  for (const ClipStretch& stretch : plan_stretches(missing, job.info.even)) {
    // A stretch's frames are the next of the missing ones.
    const std::span<const std::size_t> places(missing_at.data() + done, stretch.wanted.size());
    // The ffmpeg started early serves a first stretch from the clip's start;
    // otherwise it is ended here.
    std::unique_ptr<ChildProcess> started = std::move(early);
    if (started && stretch.first != 0) {
      started.reset();
    }
    if (!convert_stretch(job, stretch, places, run.context, view, written, std::move(started))) {
      break;
    }
    done += stretch.wanted.size();
  }
  report_sweep(sweep_stream_temporaries(written, StreamRequest{job.clip, job.outputs, 1, {}, {}},
                                        run.writer));
  const int status = view.finish(run.bytes_converted.load(), false);
  run_finished();
  return status;
}

} // namespace

std::vector<ClipStretch> plan_stretches(std::span<const std::int64_t> indexes, bool seekable) {
  std::vector<ClipStretch> stretches;
  for (const std::int64_t index : indexes) {
    const bool joins =
        !stretches.empty() &&
        (!seekable ||
         index - (stretches.back().first + stretches.back().wanted.back()) <= read_through);
    if (!joins) {
      stretches.push_back({seekable ? index : 0, {}});
    }
    stretches.back().wanted.push_back(index - stretches.back().first);
  }
  return stretches;
}

std::string seek_time(std::int64_t index, const FrameRate& rate) {
  const double seconds = (static_cast<double>(index) - 0.5) *
                         static_cast<double>(rate.per_seconds) / static_cast<double>(rate.frames);
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds < 0 ? 0.0 : seconds);
  return text;
}

std::string prepare_clip(Options& options, ClipJob& job, std::unique_ptr<ChildProcess>& early) {
  if (!starts_programs) {
    return "--clip is not available on Windows: pipe ffmpeg into --stream instead";
  }
  job.clip = *options.clip;
  const std::optional<fs::path> ffmpeg = find_program("ffmpeg", options.ffmpeg);
  const std::optional<fs::path> ffprobe = find_program("ffprobe", options.ffmpeg);
  if (!ffmpeg || !ffprobe) {
    return missing_program(ffmpeg ? "ffprobe" : "ffmpeg", options);
  }
  job.ffmpeg = *ffmpeg;
  take_layout(options.format);
  job.clip_status = path_info(job.clip.c_str());
  if (!job.clip_status.exists) {
    return "cannot open the clip " + escaped_path(job.clip) + ": " +
           std::make_error_code(std::errc::no_such_file_or_directory).message();
  }
  if (job.clip_status.kind != FileKind::regular) {
    return "the clip " + escaped_path(job.clip) + " is not a file";
  }
  // From here a stop ends the programs started, and the run.
  if (!options.dry_run) {
    catch_stop_signals();
  }
  early = start_early(job.ffmpeg, options);
  if (const std::string refusal = probe_clip(*ffprobe, job.clip, job.info); !refusal.empty()) {
    return "cannot read the clip " + escaped_path(job.clip) + ": " + refusal;
  }
  job.start = options.start.value_or(1);
  take_defaults(options, job.info, job.start);
  if (std::string refusal = refuse_format(options.format); !refusal.empty()) {
    return refusal;
  }
  if (std::string refusal = settle_format(options, job.start); !refusal.empty()) {
    return refusal;
  }
  if (std::string refusal = select_frames(options, job.info.frames, job.start, job.indexes);
      !refusal.empty()) {
    return refusal;
  }
  job.outputs = output_pattern(options);
  make_frames(job, options.format);
  if (options.progress != Options::Show::never) {
    error_write(taken_from(job.clip, job.info));
  }
  return {};
}

int clip_run(Options& options) {
  ClipJob job;
  std::unique_ptr<ChildProcess> early;
  if (const std::string refusal = prepare_clip(options, job, early); !refusal.empty()) {
    return usage_error(refusal);
  }
  if (options.dry_run) {
    return list_missing(job, options);
  }
  return convert_clip(job, options, std::move(early));
}

} // namespace bitrell::frames
