#pragma once

// How a run of bitrell-frames ends, as its exit status says: what every kind of
// run returns, apart from the command line that chose it.

namespace bitrell::frames {

/// How a run ends, as its exit status says.
enum class ExitStatus : int {
  complete = 0,   ///< every frame named has a complete output
  incomplete = 1, ///< some frame has not, or a folder could not be searched
  usage = 2,      ///< the command line, or what it names, is wrong
  stopped = 128,  ///< stopped by a signal: 128 + its number
};

/// The exit status: `status`'s number, and a stop's signal added to it.
constexpr int exit_code(ExitStatus status, int signal = 0) noexcept {
  return static_cast<int>(status) + (status == ExitStatus::stopped ? signal : 0);
}

} // namespace bitrell::frames
