// bitrell-frames: converts many frames in one process, on every CPU it may use.
// The run's thread owns everything the user sees (the failed lines, the progress
// line, the joblog, the counts); the workers convert frames with buffers of
// their own and hand each outcome to it.

#include "frame_job.hpp"
#include "frame_set.hpp"
#include "host.hpp"
#include "options.hpp"
#include "progress_line.hpp"
#include "run_report.hpp"

#include "chunk_loop.hpp"
#include "messages.hpp"
#include "pack.hpp"
#include "system_io.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace bitrell::frames;
using bitrell::console_write;
using bitrell::error_write;

constexpr const char* program = "bitrell-frames";
constexpr int usage_status = 2;

int usage_error(const std::string& message) {
  error_write(std::string(program) + ": " + message + "\nTry '" + program + " --help' for more.\n");
  return usage_status;
}

bool read_list(const fs::path& name, std::string& content) {
  bitrell::File file =
      name == "-" ? bitrell::File::standard_input() : bitrell::File::open_for_reading(name.c_str());
  if (!file.is_open() || file.kind() == bitrell::FileKind::directory) {
    return false;
  }
  unsigned char buffer[65536];
  for (;;) {
    const std::int64_t got = file.read(buffer, sizeof buffer);
    if (got < 0) {
      return false;
    }
    content.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    if (got < static_cast<std::int64_t>(sizeof buffer)) {
      return true;
    }
  }
}

struct Report {
  std::size_t index = 0;
  Outcome outcome;
  double started = 0.0; // seconds since 1970
  double seconds = 0.0;
};

// The workers' outcomes on their way to the run's thread.
class Reports {
public:
  explicit Reports(int workers) : running_(workers) {}

  /// Hands over an outcome. The run's thread is woken at once only for a failed
  /// frame, which the user should see named now; others wait for its next look,
  /// so that a run of small frames is not a context switch per frame.
  void add(Report report) {
    const bool urgent = report.outcome.kind == Outcome::Kind::failed ||
                        report.outcome.kind == Outcome::Kind::stopped;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(std::move(report));
      urgent_ = urgent_ || urgent;
    }
    if (urgent) {
      ready_.notify_one();
    }
  }

  void worker_done() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    ready_.notify_one();
  }

  /// Waits up to `timeout` for outcomes and moves them into `into`; false once
  /// every worker is done and every outcome taken.
  bool take(std::vector<Report>& into, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return urgent_ || running_ == 0; });
    urgent_ = false;
    into.swap(pending_);
    pending_.clear();
    return running_ > 0 || !into.empty();
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Report> pending_;
  bool urgent_ = false; ///< a failed frame waits to be named
  int running_;
};

double now_since_1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int dry_run(std::span<const Frame> frames, bool null_separated, bool incomplete_search) {
  std::string listed;
  bool any = false;
  for (const Frame& frame : frames) {
    if (frame.conflict.empty() && has_complete_output(frame)) {
      continue;
    }
    any = true;
    listed += display(frame.input);
    listed += null_separated ? '\0' : '\n';
    if (listed.size() >= 65536) {
      console_write(listed);
      listed.clear();
    }
  }
  console_write(listed);
  return any || incomplete_search ? 1 : 0;
}

int convert_all(std::span<const Frame> frames, const Options& options, bool incomplete_search) {
  const std::string host = host_name();
  for (const fs::path& removed :
       remove_stale_temporaries(frames, host, process_id(), process_alive)) {
    error_write(std::string(program) + ": removed " + display(removed) +
                ", left by a process of this host that no longer runs\n");
  }
  Joblog joblog;
  if (options.joblog) {
    std::string error;
    joblog = Joblog::open(*options.joblog, error);
    if (!error.empty()) {
      return usage_error(error);
    }
  }

  // Each worker's buffers, for its whole life: no frame pays for fresh memory.
  const int wanted = std::min<int>(options.jobs > 0 ? options.jobs : usable_cpus(),
                                   static_cast<int>(std::max<std::size_t>(frames.size(), 1)));
  std::vector<bitrell::ChunkBuffers> buffers;
  for (int i = 0; i < wanted; ++i) {
    auto block = bitrell::ChunkBuffers::allocate(bitrell::chunk_bytes);
    if (!block) {
      break;
    }
    buffers.push_back(std::move(block));
  }
  if (buffers.empty()) {
    console_write(bitrell::messages::out_of_memory);
    return 1;
  }

  std::atomic<std::int64_t> bytes_converted{0};
  JobContext context;
  context.temporary_suffix = temporary_marker(host) + std::to_string(process_id());
  context.redo = options.redo;
  context.pack_chunk = bitrell::best_pack_chunk();
  context.bytes_converted = &bytes_converted;
  context.stop_requested = stop_signal;

  Reports reports(static_cast<int>(buffers.size()));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (const bitrell::ChunkBuffers& mine : buffers) {
    workers.emplace_back([&, buffers = &mine] {
      for (;;) {
        const std::size_t index = next.fetch_add(1);
        if (index >= frames.size() || stop_signal() != 0) {
          break;
        }
        Report report;
        report.index = index;
        report.started = now_since_1970();
        const auto start = std::chrono::steady_clock::now();
        report.outcome = convert_frame(frames[index], *buffers, context);
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        reports.add(std::move(report));
      }
      reports.worker_done();
    });
  }

  ProgressDisplay status_line(options.progress == Options::Show::always ||
                              (options.progress == Options::Show::terminal && error_is_terminal()));
  Tally tally;
  const auto start = std::chrono::steady_clock::now();
  const auto progress = [&] {
    Progress now;
    now.frames_done = tally.frames();
    now.frames_total = static_cast<std::int64_t>(frames.size());
    now.failed = tally.failed;
    now.bytes = bytes_converted.load(std::memory_order_relaxed);
    now.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The pace of the frames worked on so far; frames already complete cost nothing.
    const std::int64_t worked = tally.converted + tally.failed;
    const std::int64_t remaining = now.frames_total - now.frames_done;
    now.left = remaining == 0 ? 0.0
               : worked > 0
                   ? now.elapsed / static_cast<double>(worked) * static_cast<double>(remaining)
                   : -1.0;
    return now;
  };
  auto last_draw = start - std::chrono::seconds(1);
  std::vector<Report> batch;
  while (reports.take(batch, std::chrono::milliseconds(100))) {
    bool line_taken = false; // a failed line took the progress line's place
    for (const Report& report : batch) {
      const Frame& frame = frames[report.index];
      const Outcome& outcome = report.outcome;
      tally.add(outcome.kind);
      if (outcome.kind == Outcome::Kind::complete) {
        continue; // not tried: no joblog line
      }
      if (outcome.kind != Outcome::Kind::converted) {
        status_line.clear();
        line_taken = true;
        console_write("failed: " + display(frame.input) + ": " + outcome.message + "\n");
      }
      joblog.add({frame, host, report.started, report.seconds, outcome});
    }
    if (line_taken ||
        std::chrono::steady_clock::now() - last_draw >= std::chrono::milliseconds(250)) {
      status_line.draw(progress());
      last_draw = std::chrono::steady_clock::now();
    }
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  status_line.finish(progress());

  const int signal = stop_signal();
  const auto not_started = static_cast<std::int64_t>(frames.size()) - tally.frames();
  if (signal != 0 && not_started > 0) {
    console_write("stopped by signal " + std::to_string(signal) + ": " +
                  std::to_string(not_started) + " frames not started\n");
  }
  console_write(tally.summary());
  if (signal != 0) {
    return 128 + signal;
  }
  return tally.failed > 0 || incomplete_search ? 1 : 0;
}

int run(const std::vector<fs::path>& args) {
  bitrell::ignore_pipe_and_size_signals();
  Options options;
  if (const std::string error = parse_options(args, options); !error.empty()) {
    return usage_error(error);
  }
  if (options.help) {
    console_write(help_text);
    return 0;
  }
  if (options.version) {
    console_write(std::string(program) + " " + BITRELL_VERSION + "\n");
    return 0;
  }
  if (options.request.names.empty() && options.request.lists.empty()) {
    return usage_error("name the frames: files, folders, patterns or --from LIST");
  }
  // Signals asked to stop from here on; a dry run has nothing to stop.
  if (!options.dry_run) {
    catch_stop_signals();
  }
  FrameSet set;
  if (const std::string error = gather(options.request, read_list, set); !error.empty()) {
    return usage_error(error);
  }
  for (const std::string& warning : set.warnings) {
    error_write(std::string(program) + ": " + warning + "\n");
  }
  const Slice slice = slice_of(set.frames.size(), options.slice_index, options.slices);
  const std::span<const Frame> frames(set.frames.data() + slice.first, slice.last - slice.first);
  if (options.dry_run) {
    return dry_run(frames, options.request.null_separated, set.incomplete_search);
  }
  return convert_all(frames, options, set.incomplete_search);
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(std::vector<fs::path>(argv + 1, argv + argc)); }
#else
int main(int argc, char** argv) { return run(std::vector<fs::path>(argv + 1, argv + argc)); }
#endif
