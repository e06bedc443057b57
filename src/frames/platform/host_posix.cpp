#include "platform/host.hpp"

#ifdef __linux__
#include <sched.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bitrell::frames {

namespace {

std::atomic<int> stopping{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void on_stop_signal(int signal) { stopping.store(signal, std::memory_order_relaxed); }

#ifdef __linux__
// A cgroup v2 CPU quota ("max 100000", or "200000 100000": two CPUs' worth),
// rounded up; 0 when there is none.
int cgroup_quota() {
  std::ifstream membership("/proc/self/cgroup");
  std::string line;
  while (std::getline(membership, line)) {
    if (line.rfind("0::", 0) != 0) {
      continue;
    }
    std::ifstream limits("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (limits >> quota >> period && quota != "max" && period > 0) {
      const long long q = std::stoll(quota);
      return static_cast<int>((q + period - 1) / period);
    }
  }
  return 0;
}
#endif

} // namespace

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return "localhost";
  }
  return name;
}

std::int64_t process_id() noexcept { return ::getpid(); }

std::uint64_t pid_namespace() noexcept {
#ifdef __linux__
  struct stat status;
  return ::stat("/proc/self/ns/pid", &status) == 0 ? static_cast<std::uint64_t>(status.st_ino) : 0;
#else
  return 1;
#endif
}

bool process_exists(std::int64_t pid) noexcept {
  // A process that may not be signalled (another user's) is there all the same.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Linux tells the CPUs of this process's affinity and its cgroup's quota;
// elsewhere POSIX tells the CPUs online.
int usable_cpus() noexcept {
  int cpus = 0;
#ifdef __linux__
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = CPU_COUNT(&set);
  }
#endif
  if (cpus < 1) {
    cpus = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  }
#ifdef __linux__
  try {
    if (const int quota = cgroup_quota(); quota > 0 && quota < cpus) {
      cpus = quota;
    }
  } catch (...) { // an unreadable or odd cgroup file: no quota
  }
#endif
  return cpus < 1 ? 1 : cpus;
}

bool error_is_terminal() noexcept { return ::isatty(STDERR_FILENO) == 1; }

int terminal_width() noexcept {
  struct winsize size {};
  return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

void catch_stop_signals() noexcept {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
}

int stop_signal() noexcept { return stopping.load(std::memory_order_relaxed); }

void run_finished() noexcept {} // a signal's handler here waits for nothing

} // namespace bitrell::frames
