#include "run/run_setup.hpp"

#include "platform/exit_status.hpp"
#include "platform/host.hpp"
#include "run/frame_place.hpp"
#include "run/run_view.hpp"
#include "text/path_text.hpp"

#include "messages.hpp"
#include "pack.hpp"
#include "system_io.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace bitrell::frames {

int usage_error(const std::string& message) {
  error_write(std::string(program) + ": " + message + "\nTry '" + program + " --help' for more.\n");
  return exit_code(ExitStatus::usage);
}

std::string settle_format(Options& options, std::optional<std::int64_t> first_frame) {
  RunStart start;
  start.first_frame = first_frame;
  start.now = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  start.source_date_epoch = std::getenv("SOURCE_DATE_EPOCH");
  return settle(options.format, start);
}

std::string open_joblog(const Options& options, Joblog& joblog) {
  return options.joblog ? Joblog::open(*options.joblog, joblog) : std::string();
}

std::string take_frames(Options& options, ListReader read_list, FrameSet& set,
                        std::span<const Frame>& frames) {
  if (std::string error = gather(options.request, read_list, set); !error.empty()) {
    return error;
  }
  for (const std::string& warning : set.warnings) {
    error_write(std::string(program) + ": " + warning + "\n");
  }
  if (std::string error = settle_format(options, first_position(set.frames)); !error.empty()) {
    return error;
  }
  const Slice slice = slice_of(set.frames.size(), options.slice_index, options.slices);
  frames = std::span<const Frame>(set.frames.data() + slice.first, slice.last - slice.first);
  return {};
}

RunBasis::RunBasis(const Options& options) : writer(WriterIdentity::of_this_process()) {
  const OutputFormat& format = options.format;
  context.writer = writer;
  context.redo = options.redo;
  context.sync = options.sync;
  context.manifest = options.manifest;
  context.format = format;
  context.pack_chunk = best_pack_chunk(format.components, format.coding());
  context.pack_planes = best_pack_planes(format.components, format.coding());
  context.bytes_converted = &bytes_converted;
  context.named_folders = &named_folders;
  context.stop_requested = stop_signal;
}

int worker_count(int jobs, std::size_t frames) {
  constexpr int workers_per_cpu = 8;
  const int cpus = usable_cpus();
  return std::min({jobs > 0 ? jobs : cpus, workers_per_cpu * cpus,
                   static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(frames, 1),
                                                          std::numeric_limits<int>::max()))});
}

std::string no_worker_started(const WorkerPool& pool) {
  return pool.planned() == 0 ? std::string(messages::out_of_memory)
                             : "no worker could start: " + pool.shortfall() + "\n";
}

bool line_shown(const Options& options) {
  return options.progress == Options::Show::always ||
         (options.progress == Options::Show::terminal && error_is_terminal());
}

void report_sweep(const Sweep& sweep) {
  for (const fs::path& removed : sweep.removed) {
    error_write(std::string(program) + ": removed " + escaped_path(removed) +
                ", left by a run of this host that no longer holds it\n");
  }
  for (const fs::path& kept : sweep.kept) {
    error_write(std::string(program) + ": left " + escaped_path(kept) +
                ": its file system keeps no locks, and the run that wrote it may still be going\n");
  }
}

} // namespace bitrell::frames
