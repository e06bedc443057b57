#pragma once

// What a batch reports of its frames: the counts and their last line, and the
// joblog, a tab-separated line for each frame tried.

#include "run/frame_job.hpp"
#include "run/progress_line.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace bitrell::frames {

/// The frames reached, by outcome; a stopped frame counts as failed.
struct Tally {
  std::int64_t converted = 0;
  std::int64_t complete = 0;
  std::int64_t failed = 0;

  void add(Outcome::Kind kind) noexcept;
  [[nodiscard]] std::int64_t frames() const noexcept { return converted + complete + failed; }
  /// The count line of a run of `named` frames: "N frames: C converted, A
  /// already complete, F failed\n", and ", S not started" before the line break
  /// when some were not reached (a stopped run).
  [[nodiscard]] std::string summary(std::int64_t named) const;
  /// Where a run of `named` frames (-1: not known) stands after `elapsed`
  /// seconds, with `bytes` converted; the time left at the pace of the frames
  /// tried so far.
  [[nodiscard]] Progress progress(std::int64_t named, std::int64_t bytes, double elapsed) const;
};

inline constexpr std::string_view joblog_header =
    "frame\toutput\thost\tstart\tseconds\tbytes\tstatus\tmessage\n";

struct JoblogEntry {
  const Frame& frame;
  std::string_view host;
  double started = 0.0; ///< seconds since 1970
  double seconds = 0.0;
  const Outcome& outcome;
};

/// One joblog line: its fields escaped (escape), so that a line is always one
/// frame.
std::string joblog_line(const JoblogEntry& entry);

/// The joblog file, appended to; a new one starts with joblog_header.
class Joblog {
public:
  Joblog() = default;
  /// Opens `path` as `joblog`: why it cannot be, or an empty string.
  static std::string open(const fs::path& path, Joblog& joblog);

  /// Adds a line. A joblog that cannot be written is named once on standard
  /// error, and the run goes on without it.
  void add(const JoblogEntry& entry);

private:
  File file_;
  fs::path path_;
};

} // namespace bitrell::frames
