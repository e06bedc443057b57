#pragma once

// The batch command's progress line: what it says, fitted to the terminal.

#include <cstdint>
#include <string>

namespace bitrell::frames {

struct Progress {
  std::int64_t frames_done = 0;  ///< converted, already complete or failed
  std::int64_t frames_total = 0; ///< -1 while not known (a stream's)
  std::int64_t failed = 0;
  std::int64_t bytes = 0; ///< input bytes converted
  double elapsed = 0.0;   ///< seconds
  double left = -1.0;     ///< seconds, estimated; negative while unknown
};

/// "120/2000 frames  1.9 GB  1.2 GB/s  0:12 elapsed  2:40 left  3 failed",
/// without the fields that do not fit in `width` columns (the failures are kept
/// before the others), and cut to `width` if even the count does not fit.
std::string progress_line(const Progress& progress, int width);

/// A count of bytes in decimal units with three significant digits: "512 B",
/// "1.50 MB", "16.6 MB", "2.07 GB".
std::string format_bytes(double bytes);

/// Seconds as M:SS, or H:MM:SS from an hour on.
std::string format_duration(double seconds);

/// The progress line on standard error, redrawn in place over the last one and
/// fitted to the terminal's width (80 columns when it has none).
class ProgressDisplay {
public:
  explicit ProgressDisplay(bool shown) : shown_(shown) {}

  void draw(const Progress& progress);
  /// Takes the line away, so that a line of standard output can take its place.
  void clear();
  /// Draws the last line and ends it.
  void finish(const Progress& progress);

private:
  bool shown_;
  std::size_t drawn_ = 0; ///< the length of the line on the terminal now
};

} // namespace bitrell::frames
