// bitrell-frames: converts many frames in one process, on every CPU it may use.
// The run's thread owns everything the user sees (the failed lines, the progress
// line, the joblog, the counts); the workers (worker_pool) convert frames with
// buffers of their own and hand each outcome to it.

#include "check/against_run.hpp"
#include "check/delivery_check.hpp"
#include "cli/option_rules.hpp"
#include "clip/clip_run.hpp"
#include "gather/frame_set.hpp"
#include "platform/exit_status.hpp"
#include "platform/host.hpp"
#include "run/frame_job.hpp"
#include "run/name_listing.hpp"
#include "run/run_setup.hpp"
#include "run/run_view.hpp"
#include "run/worker_pool.hpp"
#include "stream/stream_run.hpp"
#include "text/whole_number.hpp"

#include "chunk_loop.hpp"
#include "pack.hpp"
#include "system_io.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace bitrell::frames;
using bitrell::console_write;
using bitrell::error_write;

bool read_list(const fs::path& name, std::string& content) {
  bitrell::File file =
      name == "-" ? bitrell::File::standard_input() : bitrell::File::open_for_reading(name.c_str());
  return file.is_open() && file.kind() != bitrell::FileKind::directory &&
         bitrell::read_to_end(file, content);
}

// The number of a stream's first frame.
std::int64_t stream_start(const Options& options) { return options.start.value_or(1); }

int dry_run(std::span<const Frame> frames, const Options& options, bool folders_unsearched) {
  const OutputFormat& format = options.format;
  NameListing listing(options.request.null_separated);
  bool any = false;
  std::int64_t unrecorded = 0;
  for (const Frame& frame : frames) {
    if (!options.redo && frame.failure.empty()) {
      if (const Completeness done = has_complete_output(frame, format);
          done != Completeness::incomplete) {
        unrecorded += done == Completeness::unrecorded ? 1 : 0;
        continue;
      }
    }
    any = true;
    listing.add(frame.input);
  }
  listing.finish();
  if (unrecorded > 0) {
    error_write(unrecorded_warning(unrecorded));
  }
  return exit_code(any || folders_unsearched ? ExitStatus::incomplete : ExitStatus::complete);
}

// How long a stopped run waits for its workers to finish the calls they are in
// (a read from a hung network share may never end) before it leaves without them.
constexpr auto stop_grace = std::chrono::seconds(5);

// After a stop, the workers that have not come back within the grace wait on
// the system: their frames are named as stopped, their temporaries removed, and
// the run leaves them.
void leave_stuck_workers(WorkerPool& pool, RunView& view, std::span<const Frame> frames,
                         const JobContext& context) {
  std::vector<Report> batch;
  const std::vector<std::size_t> stuck = pool.take_with_busy(batch);
  for (const Report& done : batch) {
    view.add(frames[done.index], done);
  }
  for (const std::size_t index : stuck) {
    remove_temporary(frames[index].output, context.writer);
    Report left;
    left.index = index;
    left.outcome.kind = Outcome::Kind::stopped;
    left.outcome.message = stopped_by(stop_signal()) + " (left waiting on the system)";
    view.add(frames[index], left);
  }
}

// Takes the workers' outcomes until every frame is done, redrawing the
// progress line a few times a second; false when a stop left workers behind.
bool watch(WorkerPool& pool, RunView& view, std::span<const Frame> frames,
           const JobContext& context) {
  auto last_draw = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  std::optional<std::chrono::steady_clock::time_point> stop_seen;
  std::vector<Report> batch;
  while (pool.take(batch, std::chrono::milliseconds(100))) {
    bool line_taken = false; // a failed line took the progress line's place
    for (const Report& done : batch) {
      line_taken = view.add(frames[done.index], done) || line_taken;
    }
    batch.clear();
    const auto now = std::chrono::steady_clock::now();
    if (stop_signal() != 0 && !stop_seen) {
      stop_seen = now;
    }
    if (stop_seen && now - *stop_seen >= stop_grace) {
      leave_stuck_workers(pool, view, frames, context);
      return false;
    }
    if (line_taken || now - last_draw >= std::chrono::milliseconds(250)) {
      view.draw(context.bytes_converted->load(std::memory_order_relaxed));
      last_draw = std::chrono::steady_clock::now();
    }
  }
  pool.join();
  return true;
}

int convert_all(std::span<const Frame> frames, const FrameSet& set, const Options& options) {
  RunBasis run(options);
  const JobContext& context = run.context;
  report_sweep(remove_stale_temporaries(frames, run.writer, set.output_folders));
  if (const std::string refusal = open_joblog(options, run.joblog); !refusal.empty()) {
    return usage_error(refusal);
  }
  for (const Unsearched& folder : set.unsearched) {
    console_write("failed: " + escaped_path(folder.folder) +
                  ": cannot search the folder: " + escape(folder.reason) + "\n");
  }

  WorkerPool pool(
      frames.size(), worker_count(options.jobs, frames.size()),
      [&](std::size_t index, const bitrell::ChunkBuffers& buffers) {
        return convert_frame(frames[index], buffers, context);
      },
      stop_signal);
  if (pool.started() == 0) {
    console_write(no_worker_started(pool));
    console_write(Tally().summary(static_cast<std::int64_t>(frames.size())));
    return exit_code(ExitStatus::incomplete);
  }
  if (!pool.shortfall().empty()) {
    error_write(std::string(program) + ": " + std::to_string(pool.started()) + " of " +
                std::to_string(pool.planned()) + " workers started (no more: " + pool.shortfall() +
                ")\n");
  }

  RunView view(static_cast<std::int64_t>(frames.size()), run.writer.host(), std::move(run.joblog),
               line_shown(options));
  if (options.manifest) {
    // The root of every frame's output, whichever slice this run converts.
    std::vector<fs::path> outputs;
    for (const Frame& frame : set.frames) {
      if (!frame.output.empty()) {
        outputs.push_back(frame.output);
      }
    }
    view.keep_manifest({*options.manifest, common_folder(outputs)}, run.writer);
  }
  const bool joined = watch(pool, view, frames, context);
  const int status = view.finish(run.bytes_converted.load(), !set.unsearched.empty());
  run_finished();
  if (!joined) {
    // Its workers cannot be joined: the process ends here, with them.
    std::_Exit(status);
  }
  return status;
}

std::string no_frames_in(const StreamRequest& request) {
  return "no frames in the stream " + escaped_path(request.name);
}

// -n of a stream: the outputs it would write, once it is read to its end (or
// to a stop, which ends it as it ends a conversion).
int list_stream_run(bitrell::File& stream, const StreamRequest& request, const Options& options) {
  const OutputFormat& format = options.format;
  const std::int64_t frame_bytes = format.sized_frame_bytes();
  const StreamListing listed =
      list_stream(stream, request, format, options.request.null_separated, stop_signal);
  if (const int signal = stop_signal(); signal != 0) {
    error_write(std::string(program) + ": " + stopped_by(signal) + " after " +
                std::to_string(listed.bytes) + " bytes of the stream\n");
    return exit_code(ExitStatus::stopped, signal);
  }
  if (listed.read_error) {
    error_write(std::string(program) + ": cannot read the stream: " + listed.read_error.message() +
                "\n");
  } else if (listed.bytes == 0) {
    return usage_error(no_frames_in(request));
  } else if (listed.bytes % frame_bytes != 0) {
    error_write(std::string(program) + ": " +
                ended_inside(listed.bytes % frame_bytes, request.start + listed.bytes / frame_bytes,
                             format) +
                "\n");
  }
  return exit_code(ExitStatus::incomplete);
}

// A stream's frames, to the outputs its pattern numbers: every output is
// written again (a stream has no time to compare), and -n lists them all.
int stream_run(const Options& options) {
  const OutputFormat& format = options.format;
  StreamRequest request;
  request.name = *options.stream;
  request.outputs = parse_pattern(options.request.output->native()).pattern;
  request.start = stream_start(options);
  bitrell::File stream;
  if (const std::string refusal = open_stream(request, stream); !refusal.empty()) {
    return usage_error(refusal);
  }
  if (options.dry_run) {
    return list_stream_run(stream, request, options);
  }
  const std::int64_t frame_bytes = format.sized_frame_bytes();
  RunBasis run(options);
  if (const std::string refusal = open_joblog(options, run.joblog); !refusal.empty()) {
    return usage_error(refusal);
  }
  // A file's frames are known; a pipe's are counted as they come.
  const std::int64_t size = stream.kind() == bitrell::FileKind::regular ? stream.info().size : -1;
  RunView view(size < 0 ? -1 : (size + frame_bytes - 1) / frame_bytes, run.writer.host(),
               std::move(run.joblog), line_shown(options), RunView::Naming::outputs);
  if (options.manifest) {
    view.keep_manifest({*options.manifest, request.outputs.folder()}, run.writer);
  }
  const StreamEnd end = convert_stream(stream, request, run.context, view);
  if (end.bytes == 0 && !end.writer_ended && stop_signal() == 0) {
    return usage_error(no_frames_in(request));
  }
  report_sweep(sweep_stream_temporaries(end.written, request, run.writer));
  const int status = view.finish(run.bytes_converted.load(), false);
  run_finished();
  return status;
}

int run(const std::vector<fs::path>& args) {
  bitrell::ignore_pipe_and_size_signals();
  Options options;
  if (const std::string error = read_options(args, options); !error.empty()) {
    return usage_error(error);
  }
  if (options.help) {
    console_write(help_text());
    return exit_code(ExitStatus::complete);
  }
  if (options.version) {
    console_write(std::string(program) + " " + BITRELL_VERSION + "\n");
    return exit_code(ExitStatus::complete);
  }
  if (options.check) {
    return options.against ? against_run(options, read_list) : check_run(options, read_list);
  }
  if (options.clip) {
    return clip_run(options);
  }
  if (options.stream) {
    if (const std::string error = settle_format(options, stream_start(options)); !error.empty()) {
      return usage_error(error);
    }
    // A dry run reads the stream too: a stop ends it as it ends a conversion.
    catch_stop_signals();
    return stream_run(options);
  }
  if (options.request.names.empty() && options.request.lists.empty()) {
    return usage_error("name the frames: files, folders, patterns or --from LIST");
  }
  // Signals asked to stop from here on; a dry run has nothing to stop.
  if (!options.dry_run) {
    catch_stop_signals();
  }
  FrameSet set;
  std::span<const Frame> frames;
  if (const std::string error = take_frames(options, read_list, set, frames); !error.empty()) {
    return usage_error(error);
  }
  if (options.dry_run) {
    for (const Unsearched& folder : set.unsearched) {
      error_write(std::string(program) + ": cannot search " + escaped_path(folder.folder) + ": " +
                  escape(folder.reason) + "\n");
    }
    return dry_run(frames, options, !set.unsearched.empty());
  }
  return convert_all(frames, set, options);
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(std::vector<fs::path>(argv + 1, argv + argc)); }
#else
int main(int argc, char** argv) { return run(std::vector<fs::path>(argv + 1, argv + argc)); }
#endif
