/*
 * Runs another program through posix_spawn and collects its standard output and the end of its
 * standard error. start() makes both pipes, keeps their reading ends in State and starts a thread
 * that drains the error pipe while the caller reads output(). wait() and stop() both go through
 * State::reap() and then join that thread, so error_tail() is final once either returns.
 * State::pid is above 0 only between a start and its reaping, which decides whether there is still
 * a process to signal.
 */
#include "child_process.hpp"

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
// How long a program asked to end (SIGTERM) may take before it is killed.
constexpr auto end_grace = std::chrono::seconds(3);

// A descriptor closed when it goes.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  // Closes the descriptor held before taking the new one; -1 stands for none, so a plain reset()
  // only closes.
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

// O_CLOEXEC keeps the ends out of other programs started meanwhile. The dup2 actions in start()
// make copies without that flag, so the child still gets its descriptors 1 and 2.
bool make_pipe(Descriptor& read_end, Descriptor& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return false;
  }
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

// A folder that may be searched passes X_OK too, hence the test for a regular file.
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
  // A named folder is the only place looked in: a miss there does not fall back to the PATH.
  if (folder) {
    const fs::path path = *folder / name;
    return is_executable(path) ? std::optional(path) : std::nullopt;
  }
  const char* const search = std::getenv("PATH");
  std::string_view rest = search ? search : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    // With no colon left, substr takes the whole rest as the last entry. "/a::/b" is tried as /a,
    // the current folder, then /b.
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

// Stays at one address on the heap, so the reader thread can hold a reference to it. The thread
// and error_tail() share the tail under tail_mutex.
struct ChildProcess::State {
  pid_t pid = -1;
  File output;
  Descriptor errors;
  std::thread error_reader;
  mutable std::mutex tail_mutex;
  std::string tail; // the last bytes of its standard error

  void read_errors() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(errors.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        return;
      }
      // Locked only after the read returns, so error_tail() does not wait for the program to write
      // something.
      const std::lock_guard<std::mutex> lock(tail_mutex);
      tail.append(buffer, static_cast<std::size_t>(got));
      // Cutting only past 4096 bytes spares moving the text at each small read: 4000 bytes and 200
      // more make 4200, cut to the last 2048.
      if (tail.size() > 2 * tail_bytes) {
        tail.erase(0, tail.size() - tail_bytes);
      }
    }
  }

  // Reaps it, waiting at most until `deadline` when there is one; whether it was.
  bool reap(ChildEnd& end, std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      int status = 0;
      // Without a deadline waitpid blocks; it can return 0 only under WNOHANG, so *deadline below
      // is read only when there is one.
      const pid_t got = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got == pid) {
        // An exit with status 3 gives status 3 and signal 0; an end by SIGKILL gives status 0 and
        // signal 9.
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        // Once reaped, the id may pass to another process; -1 keeps a later stop() from signalling
        // that one.
        pid = -1;
        return true;
      }
      if (got < 0) { // not ours to reap any more
        pid = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() >= *deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The join returns when the error pipe meets its end, after the last holder of its writing end
  // has closed it. The descriptor is closed after that, since the thread may be reading from it
  // until then.
  void finish_errors() {
    if (error_reader.joinable()) {
      error_reader.join();
    }
    errors.reset();
  }
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() { stop(); }

// Starting again needs a wait() or stop() first: assigning to a std::thread that is still joinable
// terminates the process.
std::string ChildProcess::start(const fs::path& program, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& added) {
  Descriptor output_read, output_write, errors_read, errors_write;
  if (!make_pipe(output_read, output_write) || !make_pipe(errors_read, errors_write)) {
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
  // With "A=1" in the environment, an added "A=2" is dropped. Of two added settings with one name,
  // the first stays.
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
  // The pointers are taken once settings is complete, as a later push_back could move the strings
  // they point into.
  for (std::string& setting : settings) {
    envp.push_back(setting.data());
  }
  envp.push_back(nullptr);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, output_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, errors_write.get(), STDERR_FILENO);
  // Its own process group: a Ctrl-C at the terminal reaches the run, which ends
  // the program itself. The signals this process ignores are its again.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&defaults, signal);
  }
  // A blocked signal stays blocked across exec, and a program that inherited a blocked SIGTERM
  // would sit out the whole grace in stop().
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno. On failure the four descriptors
  // close as they go out of scope.
  if (const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), envp.data());
      error != 0) {
    return std::strerror(error);
  }
  State& state = *state_;
  state.pid = pid;
  // While this process held a writing end, the reads of that pipe would never meet their end, and
  // joining the reader thread would hang.
  output_write.reset();
  errors_write.reset();
  state.output = File::adopt(output_read.release());
  state.errors.reset(errors_read.release());
  state.error_reader = std::thread([&state] { state.read_errors(); });
  return {};
}

File& ChildProcess::output() noexcept { return state_->output; }

// Read output() to its end first, or a program blocked on a full pipe never ends. A second call
// finds pid at -1 and returns a fresh ChildEnd, not the earlier result.
ChildEnd ChildProcess::wait() {
  ChildEnd end;
  State& state = *state_;
  if (state.pid > 0) {
    state.reap(end, std::nullopt);
  }
  state.finish_errors();
  return end;
}

void ChildProcess::stop() noexcept {
  State& state = *state_;
  // Its reads end: a program blocked writing to the pipe is free to end.
  state.output.close();
  if (state.pid > 0) {
    ChildEnd end;
    ::kill(state.pid, SIGTERM);
    if (!state.reap(end, std::chrono::steady_clock::now() + end_grace)) {
      ::kill(state.pid, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait needs no deadline.
      state.reap(end, std::nullopt);
    }
  }
  state.finish_errors();
}

std::string ChildProcess::error_tail() const {
  const State& state = *state_;
  std::string tail;
  {
    // Between cuts the stored text may reach 4096 bytes, so the copy is cut to the last 2048 here.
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
