#include "platform/child_process.hpp"

#include "platform/host.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace bitrell::frames {

namespace {

// What is kept of a program's standard error: enough for its last lines.
constexpr std::size_t tail_bytes = 2048;
// How long a program asked to end (SIGTERM) may take before what is left of
// its process group is killed: a stopped run exits well within two seconds.
constexpr auto end_grace = std::chrono::milliseconds(800);
// How often a wait looks whether the program has ended, or the run is stopping.
constexpr auto wait_step = std::chrono::milliseconds(5);

// A descriptor closed when it goes.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }
  [[nodiscard]] int get() const { return fd_; }

private:
  int fd_ = -1;
};

bool make_pipe(Descriptor& read_end, Descriptor& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

bool is_executable(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The variable's name: what comes before '='.
std::string_view name_of(std::string_view setting) { return setting.substr(0, setting.find('=')); }

// The file actions and attributes of a start, destroyed when it goes.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

} // namespace

std::optional<fs::path> find_program(const std::string& name,
                                     const std::optional<fs::path>& folder) {
  if (folder) {
    const fs::path path = *folder / name;
    return is_executable(path) ? std::optional(path) : std::nullopt;
  }
  const char* const search = std::getenv("PATH");
  std::string_view rest = search ? search : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // An empty entry is the current folder, as a shell takes it.
    const fs::path path = fs::path(entry.empty() ? "." : std::string(entry)) / name;
    if (is_executable(path)) {
      return path;
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
  }
}

struct ChildProcess::State {
  pid_t pid = -1;
  File output;
  File side_output;
  Descriptor errors;
  std::thread error_reader;
  mutable std::mutex tail_mutex;
  std::string tail; // the last bytes of its standard error

  void read_errors() {
    // A signal that asks the run to stop is left to the run's own threads: this
    // one may wait in a read for as long as the program lives, and a handler
    // deferred to the read's end (as a sanitizer defers it) would never run.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&stops, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(errors.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return;
      }
      const std::lock_guard<std::mutex> lock(tail_mutex);
      tail.append(buffer, static_cast<std::size_t>(got));
      if (tail.size() > 2 * tail_bytes) {
        tail.erase(0, tail.size() - tail_bytes);
      }
    }
  }

  // Whether it has ended, waiting at most until `deadline`, without reaping
  // it: until it is reaped its process id, and so its group's, is not taken
  // by another process, and the group may still be signalled safely.
  bool ended_by(std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
      siginfo_t info{};
      const int got = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0 || info.si_pid == pid) {
        return true; // ended (or not ours to wait for any more)
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(wait_step);
    }
  }

  // Ends whatever is left of its process group (a wrapper's children that
  // linger), then reaps it.
  ChildEnd reap() {
    ::kill(-pid, SIGKILL);
    ChildEnd end;
    int status = 0;
    pid_t got = 0;
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
      end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
      end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    pid = -1;
    return end;
  }

  void finish_errors() {
    if (error_reader.joinable()) {
      error_reader.join();
    }
    errors.reset();
  }
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() { stop(); }

std::string ChildProcess::start(const fs::path& executable,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>& added, bool side_output) {
  Descriptor output_read, output_write, errors_read, errors_write, side_read, side_write;
  if (!make_pipe(output_read, output_write) || !make_pipe(errors_read, errors_write) ||
      (side_output && !make_pipe(side_read, side_write))) {
    return std::strerror(errno);
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> settings;
  for (char** variable = environ; variable && *variable; ++variable) {
    settings.emplace_back(*variable);
  }
  for (const std::string& setting : added) {
    bool set = false;
    for (const std::string& existing : settings) {
      set = set || name_of(existing) == name_of(setting);
    }
    if (!set) {
      settings.push_back(setting);
    }
  }
  std::vector<char*> envp;
  for (std::string& setting : settings) {
    envp.push_back(setting.data());
  }
  envp.push_back(nullptr);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, output_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, errors_write.get(), STDERR_FILENO);
  if (side_output) {
    posix_spawn_file_actions_adddup2(&setup.actions, side_write.get(), 3);
  }
  // Its own process group: a Ctrl-C at the terminal reaches the run, which ends
  // the program itself. The signals this process ignores are its again.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  if (const int error = ::posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), envp.data());
      error != 0) {
    return std::strerror(error);
  }
  State& state = *state_;
  state.pid = pid;
  output_write.reset();
  errors_write.reset();
  side_write.reset();
  state.output = File::adopt(output_read.release());
  if (side_output) {
    state.side_output = File::adopt(side_read.release());
  }
  state.errors.reset(errors_read.release());
  state.error_reader = std::thread([&state] { state.read_errors(); });
  return {};
}

File& ChildProcess::output() noexcept { return state_->output; }

File& ChildProcess::side_output() noexcept { return state_->side_output; }

ChildEnd ChildProcess::wait() {
  ChildEnd end;
  State& state = *state_;
  if (state.pid > 0) {
    // A wait that a stop of the run cuts short: the program is ended instead.
    while (!state.ended_by(std::chrono::steady_clock::now() + wait_step)) {
      if (stop_signal() != 0) {
        stop();
        return {0, stop_signal()};
      }
    }
    end = state.reap();
  }
  state.finish_errors();
  return end;
}

void ChildProcess::stop() noexcept {
  State& state = *state_;
  // Its reads end: a program blocked writing to the pipe is free to end. (Its
  // descriptor 3 is read by another thread, and closed when this goes.)
  state.output.close();
  if (state.pid > 0) {
    ::kill(-state.pid, SIGTERM);
    state.ended_by(std::chrono::steady_clock::now() + end_grace);
    state.reap();
  }
  state.finish_errors();
}

std::string ChildProcess::error_tail() const {
  const State& state = *state_;
  std::string tail;
  {
    const std::lock_guard<std::mutex> lock(state.tail_mutex);
    tail = state.tail.size() > tail_bytes ? state.tail.substr(state.tail.size() - tail_bytes)
                                          : state.tail;
  }
  // Its last three lines, whole.
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) {
    tail.pop_back();
  }
  std::size_t from = tail.size();
  for (int lines = 0; lines < 3 && from != std::string::npos && from > 0; ++lines) {
    from = tail.rfind('\n', from - 1);
  }
  return from == std::string::npos ? tail : tail.substr(from + 1);
}

} // namespace bitrell::frames
