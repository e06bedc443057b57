#pragma once

// What the user sees of a run's frames, from the one thread that owns it: each
// outcome counted, a failed frame named (the progress line taken away for it),
// each frame tried in the joblog, and the count line at the end.

#include "gather/frame.hpp"
#include "manifest/run_manifest.hpp"
#include "run/progress_line.hpp"
#include "run/run_report.hpp"
#include "run/worker_pool.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

inline constexpr const char* program = "bitrell-frames";

/// What a run says once of the `outputs` without a record that it wrote or
/// found complete: which changes their file system cannot show.
std::string unrecorded_warning(std::int64_t outputs);

class RunView {
public:
  /// What a failed frame's line names: its input, or (a stream's frames) its output.
  enum class Naming { inputs, outputs };

  /// A view of a run of `named` frames; -1 while their number is not known (a
  /// stream), when the count is of the frames reached.
  RunView(std::int64_t named, std::string host, Joblog joblog, bool line_shown,
          Naming naming = Naming::inputs)
      : named_(named), host_(std::move(host)), joblog_(std::move(joblog)), line_(line_shown),
        naming_(naming) {}

  /// Takes a frame's outcome; true when it took the progress line's place (a
  /// failed frame named, or a note on an output).
  bool add(const Frame& frame, const Report& done);

  void draw(std::int64_t bytes) { line_.draw(progress(bytes)); }

  /// Lists each output converted from now on in a manifest (--manifest), as a
  /// generation of `plan`'s history that finish writes, its temporaries `writer`'s.
  void keep_manifest(ManifestPlan plan, WriterIdentity writer) {
    manifest_.emplace(std::move(plan), std::move(writer));
  }

  /// Ends the progress line, writes the manifest's generation, says how many
  /// frames a stop left, and prints the count; the run's exit status.
  int finish(std::int64_t bytes, bool folders_unsearched);

private:
  [[nodiscard]] Progress progress(std::int64_t bytes) const;
  /// Writes the manifest's generation: whether every output converted is in it.
  bool write_manifest();

  std::int64_t named_;
  std::string host_;
  Joblog joblog_;
  ProgressDisplay line_;
  Tally tally_;
  Naming naming_;
  std::int64_t unrecorded_ = 0; ///< outputs written or found without a record
  std::optional<RunManifest> manifest_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace bitrell::frames
