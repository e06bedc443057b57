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
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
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

int dry_run(std::span<const Frame> frames, const Options& options, bool folders_unsearched) {
  std::string listed;
  bool any = false;
  for (const Frame& frame : frames) {
    if (!options.redo && frame.failure.empty() && has_complete_output(frame)) {
      continue;
    }
    any = true;
    // A list for programs (-0) holds the names as they are; one for people, one
    // name a line, escaped so that no name spans two.
    if (options.request.null_separated) {
      listed += display(frame.input);
      listed += '\0';
    } else {
      listed += shown(frame.input);
      listed += '\n';
    }
    if (listed.size() >= 65536) {
      console_write(listed);
      listed.clear();
    }
  }
  console_write(listed);
  return any || folders_unsearched ? 1 : 0;
}

// Workers beyond this many a CPU only wait on one another and cost their
// buffers (1.5 MiB each) and stacks.
constexpr int workers_per_cpu = 8;

// How long a stopped run waits for its workers to finish the calls they are in
// (a read from a hung network share may never end) before it leaves without them.
constexpr auto stop_grace = std::chrono::seconds(5);

constexpr std::size_t idle = static_cast<std::size_t>(-1);

int convert_all(std::span<const Frame> frames, const FrameSet& set, const Options& options) {
  const std::span<const Unsearched> unsearched = set.unsearched;
  const std::string host = host_name();
  for (const fs::path& removed : remove_stale_temporaries(frames, host, set.output_folders)) {
    error_write(std::string(program) + ": removed " + shown(removed) +
                ", left by a run of this host that no longer holds it\n");
  }
  Joblog joblog;
  if (options.joblog) {
    std::string error;
    joblog = Joblog::open(*options.joblog, error);
    if (!error.empty()) {
      return usage_error(error);
    }
  }
  const auto named = static_cast<std::int64_t>(frames.size());
  for (const Unsearched& folder : unsearched) {
    console_write("failed: " + shown(folder.folder) +
                  ": cannot search the folder: " + escape(folder.reason) + "\n");
  }

  // Each worker's buffers, for its whole life: no frame pays for fresh memory.
  const int cpus = usable_cpus();
  const int wanted = std::min({options.jobs > 0 ? options.jobs : cpus, workers_per_cpu * cpus,
                               static_cast<int>(std::max<std::size_t>(frames.size(), 1))});
  std::vector<bitrell::ChunkBuffers> buffers;
  for (int i = 0; i < wanted; ++i) {
    auto block = bitrell::ChunkBuffers::allocate(bitrell::chunk_bytes);
    if (!block) {
      break;
    }
    buffers.push_back(std::move(block));
  }
  Tally tally;
  if (buffers.empty()) {
    console_write(bitrell::messages::out_of_memory);
    console_write(tally.summary(named));
    return 1;
  }

  std::atomic<std::int64_t> bytes_converted{0};
  JobContext context;
  context.marker = temporary_marker(host);
  context.process_id = process_id();
  context.redo = options.redo;
  context.sync = options.sync;
  context.pack_chunk = bitrell::best_pack_chunk();
  context.bytes_converted = &bytes_converted;
  context.stop_requested = stop_signal;

  // The frame each worker is on (idle between frames): what a stop that cannot
  // wait for the workers names as stopped.
  const auto working = std::make_unique<std::atomic<std::size_t>[]>(buffers.size());
  Reports reports(static_cast<int>(buffers.size()));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  workers.reserve(buffers.size()); // only a thread's start can fail below
  std::string not_started_reason;
  for (std::size_t slot = 0; slot < buffers.size(); ++slot) {
    working[slot] = idle;
    try {
      workers.emplace_back([&, slot] {
        for (;;) {
          const std::size_t index = next.fetch_add(1);
          if (index >= frames.size() || stop_signal() != 0) {
            break;
          }
          working[slot] = index;
          Report report;
          report.index = index;
          report.started = now_since_1970();
          const auto start = std::chrono::steady_clock::now();
          report.outcome = convert_frame(frames[index], buffers[slot], context);
          report.seconds =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          reports.add(std::move(report));
          working[slot] = idle;
        }
        reports.worker_done();
      });
    } catch (const std::system_error& error) {
      // No thread to be had (a process or memory limit): run with those that
      // started, the others counted as done.
      not_started_reason = error.code().message();
      for (std::size_t left = slot; left < buffers.size(); ++left) {
        reports.worker_done();
      }
      break;
    }
  }
  if (workers.empty()) {
    console_write("no worker could start: " + not_started_reason + "\n");
    console_write(tally.summary(named));
    return 1;
  }
  if (!not_started_reason.empty()) {
    error_write(std::string(program) + ": " + std::to_string(workers.size()) + " of " +
                std::to_string(buffers.size()) +
                " workers started (no more: " + not_started_reason + ")\n");
  }

  ProgressDisplay status_line(options.progress == Options::Show::always ||
                              (options.progress == Options::Show::terminal && error_is_terminal()));
  const auto start = std::chrono::steady_clock::now();
  const auto progress = [&] {
    Progress now;
    now.frames_done = tally.frames();
    now.frames_total = named;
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
  const auto report = [&](const Report& done) {
    const Frame& frame = frames[done.index];
    const Outcome& outcome = done.outcome;
    tally.add(outcome.kind);
    if (outcome.kind == Outcome::Kind::complete) {
      return false; // not tried: no joblog line
    }
    const bool failed = outcome.kind != Outcome::Kind::converted;
    if (failed) {
      status_line.clear();
      console_write("failed: " + shown(frame.input) + ": " + escape(outcome.message) + "\n");
    }
    joblog.add({frame, host, done.started, done.seconds, outcome});
    return failed;
  };
  auto last_draw = start - std::chrono::seconds(1);
  std::optional<std::chrono::steady_clock::time_point> stop_seen;
  bool left_behind = false; // workers still in a system call when the run left
  std::vector<Report> batch;
  while (reports.take(batch, std::chrono::milliseconds(100))) {
    bool line_taken = false; // a failed line took the progress line's place
    for (const Report& done : batch) {
      line_taken = report(done) || line_taken;
    }
    const auto now = std::chrono::steady_clock::now();
    if (stop_signal() != 0 && !stop_seen) {
      stop_seen = now;
    }
    if (stop_seen && now - *stop_seen >= stop_grace) {
      // A worker that has not come back in this long waits on the system: its
      // frame is named as stopped, its temporary removed, and the run leaves it.
      reports.take(batch, std::chrono::milliseconds(0));
      std::set<std::size_t> reported;
      for (const Report& done : batch) {
        report(done);
        reported.insert(done.index);
      }
      for (std::size_t slot = 0; slot < workers.size(); ++slot) {
        const std::size_t index = working[slot];
        if (index == idle || reported.count(index) != 0) {
          continue;
        }
        std::error_code ignored;
        fs::remove(temporary_path(frames[index].output, context.marker, context.process_id),
                   ignored);
        Report stuck;
        stuck.index = index;
        stuck.outcome = {Outcome::Kind::stopped, "stopped by signal " +
                                                     std::to_string(stop_signal()) +
                                                     " (left waiting on the system)"};
        report(stuck);
      }
      left_behind = true;
      break;
    }
    if (line_taken || now - last_draw >= std::chrono::milliseconds(250)) {
      status_line.draw(progress());
      last_draw = std::chrono::steady_clock::now();
    }
  }
  if (!left_behind) {
    for (std::thread& worker : workers) {
      worker.join();
    }
  }
  status_line.finish(progress());

  const int signal = stop_signal();
  const std::int64_t not_started = named - tally.frames();
  if (signal != 0 && not_started > 0) {
    console_write("stopped by signal " + std::to_string(signal) + ": " +
                  std::to_string(not_started) + " frames not started\n");
  }
  console_write(tally.summary(named));
  const int status = signal != 0                                                  ? 128 + signal
                     : tally.failed > 0 || not_started > 0 || !unsearched.empty() ? 1
                                                                                  : 0;
  if (left_behind) {
    // Its workers cannot be joined: the process ends here, with them.
    std::_Exit(status);
  }
  return status;
}

int run(const std::vector<fs::path>& args) {
  bitrell::ignore_pipe_and_size_signals();
  Options options;
  if (const std::string error = parse_options(args, options); !error.empty()) {
    return usage_error(error);
  }
  if (options.help) {
    console_write(help_text());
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
    for (const Unsearched& folder : set.unsearched) {
      error_write(std::string(program) + ": cannot search " + shown(folder.folder) + ": " +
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
