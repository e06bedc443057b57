#include "batch/frames_run.hpp"

#include "manifest/manifest.hpp"
#include "platform/exit_status.hpp"
#include "platform/host.hpp"
#include "platform/temporary_output.hpp"
#include "run/frame_job.hpp"
#include "run/name_listing.hpp"
#include "run/outcome.hpp"
#include "run/run_report.hpp"
#include "run/run_setup.hpp"
#include "run/run_view.hpp"
#include "run/worker_pool.hpp"
#include "text/path_text.hpp"

#include "chunk_loop.hpp"
#include "system_io.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace bitrell::frames {

namespace {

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

} // namespace

int frames_run(Options& options, ListReader read_list) {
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

} // namespace bitrell::frames
