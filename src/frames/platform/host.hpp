#pragma once

// What the batch command needs of the host beyond files: its name and process
// id (for temporary files' names), the CPUs it may use, the terminal, and the
// signals that ask a run to stop. host_posix.cpp and host_windows.cpp.

#include <chrono>
#include <cstdint>
#include <string>

namespace bitrell::frames {

std::string host_name();
/// The time now, in seconds since 1970 (UTC), as the joblog and a manifest give it.
inline double seconds_since_1970() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
std::int64_t process_id() noexcept;
/// The identity of this process's PID namespace: on Linux its inode, 0 when it
/// cannot be known; 1 on systems with one space of process ids.
std::uint64_t pid_namespace() noexcept;
/// Whether a process of this PID namespace has the id `pid` now.
bool process_exists(std::int64_t pid) noexcept;

/// The CPUs this process may run on: its affinity (which Slurm, cpusets and
/// taskset set), less a cgroup's CPU quota where there is one; at least 1.
int usable_cpus() noexcept;

/// Whether standard error is a terminal, and its width in columns (0 if unknown).
bool error_is_terminal() noexcept;
int terminal_width() noexcept;

/// From now on SIGINT, SIGTERM and SIGHUP (Ctrl-C and closing the console on
/// Windows) only ask the run to stop; a second one ends the process at once.
void catch_stop_signals() noexcept;
/// The number of the signal that asked to stop, or 0. On Windows, closing the
/// console, logging off and shutting down count as a hang-up (1), Ctrl-C and
/// Ctrl-Break as SIGINT.
int stop_signal() noexcept;
/// Says that the run has stopped its work and written its last line: on
/// Windows, a console that is being closed waits for this (within the system's
/// time limit) before the process is ended.
void run_finished() noexcept;

} // namespace bitrell::frames
