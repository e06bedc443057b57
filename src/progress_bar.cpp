/*
 * Redraws a one-line progress bar in place: the carriage return goes back over the old line, and
 * only a full bar ends it.
 */
#include "progress_bar.hpp"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <string>

namespace bitrell {

void ProgressBar::draw(std::int64_t marks, double fraction) {
  marks = std::clamp<std::int64_t>(marks, 0, width + 1);
  if (!(fraction >= 0.0)) { // also catches NaN
    fraction = 0.0;
  } else if (fraction > 1.0) {
    fraction = 1.0;
  }

  std::string line = "\r    [";
  line.append(static_cast<std::size_t>(marks), '#');
  // Marks and spaces add up to width + 1, so the closing bracket stays put.
  line.append(static_cast<std::size_t>(width - marks + 1), ' ');
  line += "] ";

  std::cout << std::fixed << std::setprecision(2) << line << fraction * 100.0 << '%';
  line_open = fraction != 1.0;
  if (!line_open) {
    std::cout << '\n';
  }
  std::cout.flush();
}

} // namespace bitrell
