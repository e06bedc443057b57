#pragma once

#include <cstdint>

namespace bitrell {

/// The one-line progress display on standard output, redrawn in place.
struct ProgressBar {
  std::int64_t width = 70;     ///< marks that stand for the whole input
  std::int64_t last_marks = 0; ///< marks of the last redraw on change; kept by the driver
  bool line_open = false;      ///< a line was drawn and not yet ended by a line break

  /// Draws "\r    [" + marks "#" + (width - marks + 1) spaces + "] " + percentage + "%",
  /// ending the line only when fraction is exactly 1.0. Marks are clamped to
  /// 0..width + 1, the fraction to 0..1.
  void draw(std::int64_t marks, double fraction);
};

} // namespace bitrell
