#pragma once

// A program the run starts and owns (ffmpeg, ffprobe): started with an argument
// vector, never through a shell, in a process group of its own (so that Ctrl-C
// reaches the run, which ends it), its standard input empty, its standard
// output a pipe the run reads (and, where asked, descriptor 3 another), and
// the last lines of its standard error kept to name its failure. It is ended
// with its whole process group (a wrapper script's children too) and reaped on
// every path out: whatever owns it going ends one still running, and a stop of
// the run ends it within a second or so, whatever it does with the signal.
// child_process_posix.cpp and child_process_windows.cpp.

#include "system_io.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

namespace fs = std::filesystem;

/// Whether this system starts programs for the run: not yet on Windows.
#ifdef _WIN32
inline constexpr bool starts_programs = false;
#else
inline constexpr bool starts_programs = true;
#endif

/// How a program ended: its exit status, or the signal that ended it.
struct ChildEnd {
  int status = 0;
  int signal = 0;
  [[nodiscard]] bool succeeded() const noexcept { return status == 0 && signal == 0; }
  /// "exit status 1", "signal 9"
  [[nodiscard]] std::string text() const {
    return signal != 0 ? "signal " + std::to_string(signal)
                       : "exit status " + std::to_string(status);
  }
};

/// `name` (ffmpeg) in `folder`, or where the PATH finds it: an executable file,
/// or nothing.
std::optional<fs::path> find_program(const std::string& name,
                                     const std::optional<fs::path>& folder);

class ChildProcess {
public:
  ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Ends the program if it is still running, and reaps it.
  ~ChildProcess();

  /// Starts the program at `executable` with `arguments` (its own name
  /// first), in this process's environment with `added` ("NAME=VALUE") set
  /// where it is not set already: why it could not start, or an empty string.
  /// With `side_output`, its descriptor 3 is the writing end of a second pipe.
  std::string start(const fs::path& executable, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& added = {}, bool side_output = false);

  /// The reading end of its standard output.
  File& output() noexcept;
  /// The reading end of its descriptor 3, where start() was asked for it.
  File& side_output() noexcept;

  /// Waits for it to end, ends what is left of its process group, and reaps
  /// it; a stop of the run (stop_signal()) ends it at once instead.
  ChildEnd wait();
  /// Ends its process group (SIGTERM, then SIGKILL for what lingers) and reaps it.
  void stop() noexcept;

  /// The last lines of what it wrote on its standard error, at most a few
  /// hundred bytes, one line each ("\n" between).
  [[nodiscard]] std::string error_tail() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace bitrell::frames
