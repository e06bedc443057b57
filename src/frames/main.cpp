// bitrell-frames: converts many frames in one process, on every CPU it may use.
// The run's thread owns everything the user sees (the failed lines, the progress
// line, the joblog, the counts); the workers convert frames with buffers of
// their own and hand each outcome to it.

#include "frame_job.hpp"
#include "frame_set.hpp"
#include "host.hpp"
#include "progress_line.hpp"

#include "chunk_loop.hpp"
#include "messages.hpp"
#include "pack.hpp"
#include "system_io.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace bitrell::frames;
using bitrell::console_write;
using bitrell::error_write;

constexpr const char* program = "bitrell-frames";
constexpr int usage_status = 2;

constexpr const char* help_text = R"(Usage: bitrell-frames [OPTION]... [FRAME | FOLDER | PATTERN]...
Converts many frames in one process, several at once: each NAME.rgba16 into
NAME.rgb10 beside it, or under the folder given with -o. Frames whose output is
complete (newer than the frame, and half its length) are skipped, so a rerun
converts exactly what is missing. Each output is written to
OUTPUT.partial-HOST-PID and renamed when whole.

A FOLDER is searched for *.rgba16, subfolders and links included. A PATTERN
names a frame sequence: shot.%04d.rgba16 or shot.####.rgba16 (4 digits,
zero-padded); without --frames it takes the frames that exist.

  -o, --output DIR      write each output under DIR, at the frame's path relative
                        to the folder, list or pattern it came from; for PATTERNs
                        DIR may be a pattern itself (out/shot.%04d.rgb10)
      --from FILE       convert the frames listed in FILE, one path a line
                        (- reads standard input); may be given more than once
  -0, --null            lists and the output of -n are NUL-separated
      --frames RANGES   the frames of each PATTERN: 1001-1240, 1,3,10-20, 10-20x2
      --redo            convert every frame, even those with a complete output
  -n, --dry-run         list the frames without a complete output, convert
                        nothing; exit 0 only when there are none
  -j, --jobs N          convert N frames at once (default: the CPUs this process
                        may run on)
      --slice I/N       convert only the I-th of N contiguous slices of the
                        frames (I from 0), as a task of a job array
      --joblog FILE     add a tab-separated line to FILE for each frame tried
      --progress        show the progress line even when standard error is not
                        a terminal
  -q, --quiet           never show the progress line
  -h, --help            show this help and exit
      --version         show the version and exit

Each frame that fails is named on standard output as "failed: NAME: MESSAGE";
the last line counts the frames: "N frames: C converted, A already complete,
F failed". Exit status: 0 when every frame named has a complete output, 1 when
any has not, 2 for a usage error, 128+N when stopped by signal N (Ctrl-C).
)";

struct Options {
  Request request;
  bool redo = false;
  bool dry_run = false;
  int jobs = 0; // 0: the usable CPUs
  std::int64_t slice_index = 0;
  std::int64_t slices = 1;
  std::optional<fs::path> joblog;
  enum class Show { terminal, always, never } progress = Show::terminal;
  bool help = false;
  bool version = false;
};

int usage_error(const std::string& message) {
  error_write(std::string(program) + ": " + message + "\nTry '" + program + " --help' for more.\n");
  return usage_status;
}

// Reads the command line into `options`; an error message, or an empty string.
std::string parse_options(const std::vector<fs::path>& args, Options& options) {
  bool only_names = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = display(args[i]);
    if (only_names || arg.size() < 2 || arg[0] != '-') {
      options.request.names.push_back(args[i]);
      continue;
    }
    if (arg == "--") {
      only_names = true;
      continue;
    }
    // The option's name and, for those that take one, its value: "--jobs=4",
    // "--jobs 4", "-j4", "-j 4".
    std::string name = arg;
    std::optional<fs::path> inline_value;
    if (arg.rfind("--", 0) == 0) {
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        name = arg.substr(0, equals);
        const std::string value = arg.substr(equals + 1);
        inline_value = fs::path(std::u8string(value.begin(), value.end()));
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      const std::string rest = arg.substr(2);
      if (name == "-j" || name == "-o") {
        inline_value = fs::path(std::u8string(rest.begin(), rest.end()));
      } else {
        // A cluster of flags: -nq is -n -q.
        std::vector<fs::path> flags;
        for (const char c : arg.substr(1)) {
          flags.emplace_back(std::string{'-', c});
        }
        if (std::string error = parse_options(flags, options); !error.empty()) {
          return error;
        }
        continue;
      }
    }
    const auto value = [&](fs::path& into) -> bool {
      if (inline_value) {
        into = *inline_value;
        return true;
      }
      if (i + 1 >= args.size()) {
        return false;
      }
      into = args[++i];
      return true;
    };
    fs::path given;
    if (name == "-h" || name == "--help") {
      options.help = true;
    } else if (name == "--version") {
      options.version = true;
    } else if (name == "-0" || name == "--null") {
      options.request.null_separated = true;
    } else if (name == "--redo") {
      options.redo = true;
    } else if (name == "-n" || name == "--dry-run") {
      options.dry_run = true;
    } else if (name == "--progress") {
      options.progress = Options::Show::always;
    } else if (name == "-q" || name == "--quiet") {
      options.progress = Options::Show::never;
    } else if (name == "-o" || name == "--output") {
      if (!value(given) || given.empty()) {
        return "-o needs a folder";
      }
      options.request.output = given;
    } else if (name == "--from") {
      if (!value(given) || given.empty()) {
        return "--from needs a file (- for standard input)";
      }
      options.request.lists.push_back(given);
    } else if (name == "--frames") {
      if (!value(given)) {
        return "--frames needs ranges such as 1001-1240";
      }
      options.request.frame_ranges = display(given);
    } else if (name == "--joblog") {
      if (!value(given) || given.empty()) {
        return "--joblog needs a file";
      }
      options.joblog = given;
    } else if (name == "-j" || name == "--jobs") {
      const std::string text = value(given) ? display(given) : std::string();
      const auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), options.jobs);
      if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
          options.jobs < 1 || options.jobs > 4096) {
        return "-j needs a number of frames at once, from 1 to 4096: " + text;
      }
    } else if (name == "--slice") {
      const std::string text = value(given) ? display(given) : std::string();
      if (!parse_slice(text, options.slice_index, options.slices)) {
        return "--slice needs I/N, with I from 0 to N-1: " + text;
      }
    } else {
      return "unknown option " + arg;
    }
  }
  return {};
}

bool read_list(const fs::path& name, std::string& content) {
  if (name == "-") {
    return read_standard_input(content);
  }
  bitrell::File file = bitrell::File::open_for_reading(name.c_str());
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

// A joblog field: tabs, line breaks and backslashes written as \t, \n and \\.
std::string field(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\\') {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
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

  void add(Report report) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(std::move(report));
    }
    ready_.notify_one();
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
    ready_.wait_for(lock, timeout, [&] { return !pending_.empty() || running_ == 0; });
    into.swap(pending_);
    pending_.clear();
    return running_ > 0 || !into.empty();
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Report> pending_;
  int running_;
};

double now_since_1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The progress line on standard error, redrawn in place.
class ProgressDisplay {
public:
  explicit ProgressDisplay(bool shown) : shown_(shown) {}

  void draw(const Progress& progress) {
    if (!shown_) {
      return;
    }
    const int columns = terminal_width();
    const std::string line = progress_line(progress, (columns > 0 ? columns : 80) - 1);
    std::string text = "\r" + line;
    if (line.size() < drawn_) {
      text.append(drawn_ - line.size(), ' ');
      text.append("\r" + line);
    }
    error_write(text);
    drawn_ = line.size();
  }

  /// Takes the line away, so that a line of standard output can take its place.
  void clear() {
    if (shown_ && drawn_ > 0) {
      error_write("\r" + std::string(drawn_, ' ') + "\r");
      drawn_ = 0;
    }
  }

  void finish(const Progress& progress) {
    if (shown_) {
      draw(progress);
      error_write("\n");
    }
  }

private:
  bool shown_;
  std::size_t drawn_ = 0;
};

int dry_run(const std::vector<Frame>& frames, bool null_separated, bool incomplete_search) {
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

int convert_all(const std::vector<Frame>& frames, const Options& options, bool incomplete_search) {
  const std::string host = host_name();
  for (const fs::path& removed : remove_stale_temporaries(frames, host, process_alive)) {
    error_write(std::string(program) + ": removed " + display(removed) +
                ", left by a process of this host that no longer runs\n");
  }

  bitrell::File joblog;
  if (options.joblog) {
    joblog = bitrell::File::open_for_appending(options.joblog->c_str());
    if (!joblog.is_open()) {
      return usage_error("cannot open the joblog " + display(*options.joblog) + ": " +
                         bitrell::system_message(joblog.error()));
    }
    if (joblog.seek_end() == 0) {
      const std::string header = "frame\toutput\thost\tstart\tseconds\tbytes\tstatus\tmessage\n";
      joblog.write(reinterpret_cast<const unsigned char*>(header.data()),
                   static_cast<std::int64_t>(header.size()));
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
  context.temporary_suffix = ".partial-" + host + "-" + std::to_string(process_id());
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

  const bool show = options.progress == Options::Show::always ||
                    (options.progress == Options::Show::terminal && error_is_terminal());
  ProgressDisplay display_line(show);
  Progress progress;
  progress.frames_total = static_cast<std::int64_t>(frames.size());
  std::int64_t converted = 0;
  std::int64_t complete = 0;
  std::int64_t worked = 0; // frames converted or failed: the pace for the estimate
  const auto start = std::chrono::steady_clock::now();
  auto last_draw = start - std::chrono::seconds(1);
  std::vector<Report> batch;
  while (reports.take(batch, std::chrono::milliseconds(100))) {
    bool line_taken = false; // a failed line took the progress line's place
    for (const Report& report : batch) {
      const Frame& frame = frames[report.index];
      const Outcome& outcome = report.outcome;
      ++progress.frames_done;
      switch (outcome.kind) {
      case Outcome::Kind::converted:
        ++converted;
        ++worked;
        break;
      case Outcome::Kind::complete:
        ++complete;
        continue; // not tried: no joblog line
      case Outcome::Kind::failed:
      case Outcome::Kind::stopped:
        ++progress.failed;
        ++worked;
        display_line.clear();
        line_taken = true;
        console_write("failed: " + display(frame.input) + ": " + outcome.message + "\n");
        break;
      }
      if (joblog.is_open()) {
        static constexpr const char* status[] = {"converted", "complete", "failed", "stopped"};
        const std::string line = field(display(frame.input)) + "\t" + field(display(frame.output)) +
                                 "\t" + field(host) + "\t" + fixed(report.started, 3) + "\t" +
                                 fixed(report.seconds, 3) + "\t" + std::to_string(outcome.bytes) +
                                 "\t" + status[static_cast<int>(outcome.kind)] + "\t" +
                                 field(outcome.message) + "\n";
        joblog.write(reinterpret_cast<const unsigned char*>(line.data()),
                     static_cast<std::int64_t>(line.size()));
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw >= std::chrono::milliseconds(250) || line_taken) {
      progress.elapsed = std::chrono::duration<double>(now - start).count();
      progress.bytes = bytes_converted.load(std::memory_order_relaxed);
      const std::int64_t remaining = progress.frames_total - progress.frames_done;
      progress.left = worked > 0 ? progress.elapsed / static_cast<double>(worked) *
                                       static_cast<double>(remaining)
                                 : (remaining == 0 ? 0.0 : -1.0);
      display_line.draw(progress);
      last_draw = now;
    }
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  progress.elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress.bytes = bytes_converted.load();
  progress.left = 0.0;
  display_line.finish(progress);

  const int signal = stop_signal();
  const std::int64_t not_started = progress.frames_total - progress.frames_done;
  if (signal != 0 && not_started > 0) {
    console_write("stopped by signal " + std::to_string(signal) + ": " +
                  std::to_string(not_started) + " frames not started\n");
  }
  console_write(std::to_string(progress.frames_done) + " frames: " + std::to_string(converted) +
                " converted, " + std::to_string(complete) + " already complete, " +
                std::to_string(progress.failed) + " failed\n");
  if (signal != 0) {
    return 128 + signal;
  }
  return progress.failed > 0 || incomplete_search ? 1 : 0;
}

int run(const std::vector<fs::path>& args) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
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
  const std::vector<Frame> frames(set.frames.begin() + static_cast<std::ptrdiff_t>(slice.first),
                                  set.frames.begin() + static_cast<std::ptrdiff_t>(slice.last));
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
