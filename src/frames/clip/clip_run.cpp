#include "clip/clip_run.hpp"

#include "cli/format_options.hpp"
#include "clip/clip_job.hpp"
#include "ffmpeg/clip_probe.hpp"
#include "ffmpeg/ffmpeg_decode.hpp"
#include "platform/child_process.hpp"
#include "platform/exit_status.hpp"
#include "platform/host.hpp"
#include "run/run_setup.hpp"
#include "run/run_view.hpp"
#include "stream/stream_run.hpp"
#include "text/path_text.hpp"

#include "system_io.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace bitrell::frames {

namespace {

// A gap of at most this many frames is decoded through rather than sought
// past: a start of ffmpeg costs about as much.
constexpr std::int64_t read_through = 24;

std::string missing_program(const std::string& name, const Options& options) {
  return options.ffmpeg
             ? "--clip needs " + name + ", which is not in " + escaped_path(*options.ffmpeg)
             : "--clip needs " + name +
                   ", which is not in the PATH (Debian's package ffmpeg has it; or "
                   "give its folder with --ffmpeg)";
}

} // namespace

std::string start_ffmpeg(ChildProcess& ffmpeg, const ClipJob& job, const ClipStretch& stretch,
                         const OutputFormat& format) {
  const bool scaled =
      format.size->width != job.info.size.width || format.size->height != job.info.size.height;
  DecodeRequest request;
  request.seek = job.info.table.seek_for(stretch.first);
  if (!request.seek) {
    // From the clip's start its pictures are its frames in turn: ffmpeg ends
    // after the last one wanted.
    request.frames = stretch.wanted.back() + 1;
  }
  request.scale = scaled ? format.size : std::nullopt;
  request.timed = true;
  return start_decode(ffmpeg, job.ffmpeg, job.clip, request, format);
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
  DecodeRequest request;
  request.timed = true;
  if (!start_decode(*early, ffmpeg, *options.clip, request, options.format).empty()) {
    return nullptr;
  }
  return early;
}

// Fails each of the run's frames at `places`: ffmpeg gave no picture for it.
void fail_unreceived(const ClipJob& job, std::span<const std::size_t> places,
                     const std::string& why, RunView& view) {
  for (const std::size_t place : places) {
    Report missed;
    missed.index = place;
    missed.outcome = {Outcome::Kind::failed, "not received from ffmpeg" + why, 0, {}};
    view.add(job.frames[place], missed);
  }
}

// What one start of ffmpeg came to.
struct StretchEnd {
  bool go_on = true;               ///< false: the run ends (a stop, or a frame not written)
  std::vector<std::size_t> missed; ///< the places of the frames wanted and not given
  std::string why;                 ///< why not, for their lines
};

// Runs ffmpeg for one stretch, its frames written by the stream's writer.
// `places`: the stretch's frames' places among the run's. `started`: an ffmpeg
// already decoding the clip from its first frame, for a stretch that starts
// there. `by_time`: each picture is known by its time (otherwise by its count
// from the clip's start).
StretchEnd convert_stretch(const ClipJob& job, const ClipStretch& stretch,
                           std::span<const std::size_t> places, const JobContext& context,
                           RunView& view, std::vector<Frame>& written,
                           std::unique_ptr<ChildProcess> started, bool by_time) {
  StretchEnd result;
  std::unique_ptr<ChildProcess> own = std::move(started);
  if (!own) {
    own = std::make_unique<ChildProcess>();
    if (const std::string refusal = start_ffmpeg(*own, job, stretch, context.format);
        !refusal.empty()) {
      result.missed.assign(places.begin(), places.end());
      result.why = " (it cannot start: " + refusal + ")";
      return result;
    }
  }
  ChildProcess& ffmpeg = *own;
  // Read to its end whether the pictures are known by it or not, so that
  // ffmpeg never waits on it; it goes before ffmpeg does.
  std::optional<PictureTimes> times(std::in_place, ffmpeg.side_output());
  StreamRequest request;
  request.name = job.clip;
  request.outputs = job.outputs;
  request.start = job.start;
  request.wanted = stretch.wanted;
  request.clip = ClipSource{job.clip_status, by_time ? &*times : nullptr, &job.info.table};
  File& pipe = ffmpeg.output();
  pipe.widen_pipe();
  const StreamEnd end = convert_stream(pipe, request, context, view);
  written.insert(written.end(), end.written.begin(), end.written.end());
  if (stop_signal() != 0) {
    result.go_on = false;
    return result;
  }
  // The frames not given: those passed, and those after the last settled.
  const auto place_of = [&](std::int64_t index) {
    const auto at = std::lower_bound(stretch.wanted.begin(), stretch.wanted.end(), index);
    return places[static_cast<std::size_t>(at - stretch.wanted.begin())];
  };
  for (const std::int64_t index : end.passed) {
    result.missed.push_back(place_of(index));
  }
  const bool all_settled = end.begun == static_cast<std::int64_t>(stretch.wanted.size());
  if (end.writer_ended) {
    // A frame could not be written, and the rest are not started; or every
    // frame wanted is settled. Either way ffmpeg is ended here.
    ffmpeg.stop();
    result.go_on = all_settled;
    result.why = " (its picture did not come at its time)";
    return result;
  }
  // The pipe ended: ffmpeg is ending, and is waited for.
  const ChildEnd ended = ffmpeg.wait();
  if (stop_signal() != 0) {
    result.go_on = false;
    return result;
  }
  for (auto k = static_cast<std::size_t>(end.begun); k < stretch.wanted.size(); ++k) {
    result.missed.push_back(places[k]);
  }
  std::sort(result.missed.begin(), result.missed.end());
  if (result.missed.empty()) {
    return result;
  }
  if (!ended.succeeded()) {
    const std::string tail = ffmpeg.error_tail();
    error_write(std::string(program) + ": ffmpeg failed on " + escaped_path(job.clip) + " (" +
                ended.text() + ")" + (tail.empty() ? "" : ": " + escape(tail)) + "\n");
    result.why = " (it failed: " + ended.text() + ")";
  } else {
    result.why = end.passed.empty() ? " (the clip ended before it)"
                                    : " (its picture did not come at its time)";
  }
  return result;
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
  const bool by_time = job.info.table.timed;
  std::size_t done = 0;           // the missing frames the stretches so far took
  std::vector<std::size_t> again; // the places of the frames to decode from the start
  bool go_on = true;
  for (const ClipStretch& stretch : plan_stretches(missing, by_time)) {
    // A stretch's frames are the next of the missing ones.
    const std::span<const std::size_t> places(missing_at.data() + done, stretch.wanted.size());
    done += stretch.wanted.size();
    // The ffmpeg started early serves a first stretch from the clip's start;
    // otherwise it is ended here.
    std::unique_ptr<ChildProcess> started = std::move(early);
    if (started && stretch.first != 0) {
      started.reset();
    }
    StretchEnd end = convert_stretch(job, stretch, places, run.context, view, written,
                                     std::move(started), by_time);
    if (!end.go_on) {
      go_on = false;
      break;
    }
    // A picture known by its time that did not come is not taken on trust:
    // its frame is decoded again from the clip's start, known by its count.
    if (by_time) {
      again.insert(again.end(), end.missed.begin(), end.missed.end());
    } else {
      fail_unreceived(job, end.missed, end.why, view);
    }
  }
  if (go_on && !again.empty()) {
    std::sort(again.begin(), again.end());
    ClipStretch from_start;
    for (const std::size_t place : again) {
      from_start.wanted.push_back(job.indexes[place]);
    }
    StretchEnd end =
        convert_stretch(job, from_start, again, run.context, view, written, nullptr, false);
    if (end.go_on) {
      fail_unreceived(job, end.missed, end.why, view);
    }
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
        !stretches.empty() && (!seekable || index - stretches.back().wanted.back() <= read_through);
    if (!joins) {
      stretches.push_back({seekable ? index : 0, {}});
    }
    stretches.back().wanted.push_back(index);
  }
  return stretches;
}

std::string prepare_clip(Options& options, ClipJob& job, std::unique_ptr<ChildProcess>* early) {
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
  if (early) {
    *early = start_early(job.ffmpeg, options);
  }
  if (const std::string refusal = probe_clip(*ffprobe, job.clip, job.info); !refusal.empty()) {
    return "cannot read the clip " + escaped_path(job.clip) + ": " + refusal;
  }
  error_write(short_clip_warning(job.clip, job.info));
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

int stopped_early() {
  console_write(stopped_by(stop_signal()) + ": no frame was started\n");
  return exit_code(ExitStatus::stopped, stop_signal());
}

int clip_run(Options& options) {
  ClipJob job;
  std::unique_ptr<ChildProcess> early;
  if (const std::string refusal = prepare_clip(options, job, &early); !refusal.empty()) {
    return stop_signal() != 0 ? stopped_early() : usage_error(refusal);
  }
  if (options.dry_run) {
    return list_missing(job, options);
  }
  return convert_clip(job, options, std::move(early));
}

} // namespace bitrell::frames
