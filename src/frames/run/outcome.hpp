#pragma once

// What became of a frame: converted, complete already, failed or stopped, in
// the words the run reports.

#include "file_conversion.hpp"
#include "manifest/manifest.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace bitrell::frames {

struct Outcome {
  enum class Kind { converted, complete, failed, stopped } kind = Kind::failed;
  std::string message;     ///< why a frame failed: the tool's words, then the system's
  std::int64_t bytes = 0;  ///< the input's bytes converted
  std::string note;        ///< what a user should know of a converted frame's output
  bool unrecorded = false; ///< its output carries no record of what made it
  /// A converted frame's output as the run's manifest lists it (--manifest).
  std::optional<ManifestEntry> listed{};
};

/// A failed outcome: the tool's `message` without its line break ("Output file
/// failed to write"), then the system's reason where there is one.
Outcome failed_outcome(const char* message, std::error_code error = {});

/// A failed outcome for `refusal`: the tool's words without their line break,
/// then the system's reason.
Outcome outcome_of(const Refusal& refusal);

/// Why a frame was stopped: "stopped by signal N".
std::string stopped_by(int signal);

} // namespace bitrell::frames
