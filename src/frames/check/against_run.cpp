#include "check/against_run.hpp"

#include "check/delivery_check.hpp"
#include "check/payload_check.hpp"
#include "clip/clip_run.hpp"
#include "platform/exit_status.hpp"
#include "platform/host.hpp"
#include "run/frame_job.hpp"
#include "run/frame_place.hpp"
#include "run/progress_line.hpp"
#include "run/run_setup.hpp"
#include "run/run_view.hpp"
#include "run/worker_pool.hpp"

#include <chrono>
#include <span>

namespace bitrell::frames {

namespace {

// The outputs of `frames`, as the check takes them: each a file of the
// delivery, numbered by its frame position.
std::vector<Frame> outputs_of(std::span<const Frame> frames) {
  std::vector<Frame> files;
  for (const Frame& frame : frames) {
    Frame file;
    file.input = frame.output;
    file.number = frame_position(frame);
    files.push_back(std::move(file));
  }
  return files;
}

// What the check holds the outputs of `frames` to besides their pictures:
// each DPX header as the conversion writes it.
void hold_headers(std::span<const Frame> frames, const OutputFormat& format, CheckExtras& extras) {
  extras.dpx = format.dpx;
  if (!format.dpx) {
    return;
  }
  for (const Frame& frame : frames) {
    extras.conversion.push_back(dpx_facts(conversion_header(frame, format)));
  }
  extras.creator_chosen =
      format.header.texts[static_cast<std::size_t>(DpxText::creator)].has_value();
}

// A stop ends the check: what it says, and its exit status.
int stopped() {
  console_write(stopped_by(stop_signal()) + ": the check is not whole\n");
  return exit_code(ExitStatus::stopped, stop_signal());
}

int against_frames(Options& options, ListReader read_list) {
  FrameSet set;
  std::span<const Frame> frames;
  if (const std::string error = take_frames(options, read_list, set, frames); !error.empty()) {
    return usage_error(error);
  }
  catch_stop_signals();
  RunBasis run(options);
  const JobContext& context = run.context;
  WorkerPool pool(
      frames.size(), worker_count(options.jobs, frames.size()),
      [&](std::size_t index, const bitrell::ChunkBuffers& buffers) {
        Outcome compared;
        compared.message = compare_frame(frames[index], buffers, context);
        compared.kind = compared.message.empty() ? Outcome::Kind::complete : Outcome::Kind::failed;
        return compared;
      },
      stop_signal);
  if (pool.started() == 0) {
    console_write(no_worker_started(pool));
    return exit_code(ExitStatus::incomplete);
  }
  CheckExtras extras;
  hold_headers(frames, context.format, extras);
  extras.unsearched = set.unsearched;
  extras.payload.resize(frames.size());
  ProgressDisplay line(line_shown(options));
  const auto started = std::chrono::steady_clock::now();
  std::int64_t done = 0, failed = 0;
  std::vector<Report> batch;
  while (pool.take(batch, std::chrono::milliseconds(250))) {
    for (const Report& report : batch) {
      extras.payload[report.index] = report.outcome.message;
      failed += report.outcome.message.empty() ? 0 : 1;
    }
    done += static_cast<std::int64_t>(batch.size());
    batch.clear();
    line.draw({done, static_cast<std::int64_t>(frames.size()), failed,
               run.bytes_converted.load(std::memory_order_relaxed),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
               -1.0});
  }
  pool.join();
  line.clear();
  if (stop_signal() != 0) {
    return stopped();
  }
  extras.bytes_read = run.bytes_converted.load();
  std::vector<Frame> files = outputs_of(frames);
  return check_files(files, extras, options);
}

int against_clip(Options& options) {
  ClipJob job;
  if (const std::string refusal = prepare_clip(options, job, nullptr); !refusal.empty()) {
    return stop_signal() != 0 ? stopped() : usage_error(refusal);
  }
  RunBasis run(options);
  CheckExtras extras;
  hold_headers(job.frames, run.context.format, extras);
  extras.payload = compare_clip(job, run.context, extras.bytes_read);
  if (stop_signal() != 0) {
    return stopped();
  }
  std::vector<Frame> files = outputs_of(job.frames);
  return check_files(files, extras, options);
}

} // namespace

int against_run(Options& options, ListReader read_list) {
  // The conversion's options that shape no output are its own: the check
  // writes no output, history or conversion's joblog, and reads on every CPU.
  options.redo = false;
  options.sync = false;
  options.manifest.reset();
  options.joblog.reset();
  options.jobs = 0;
  return options.clip ? against_clip(options) : against_frames(options, read_list);
}

} // namespace bitrell::frames
