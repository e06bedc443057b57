#include "progress_bar.hpp"

#include "system_io.hpp"

#include <algorithm>
#include <cstdio>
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
  line.append(static_cast<std::size_t>(width - marks + 1), ' ');
  // The percentage with two decimals, rounded as printf rounds: "100.00" at most.
  char percent[16];
  const int length = std::snprintf(percent, sizeof percent, "] %.2f%%", fraction * 100.0);
  line.append(percent, static_cast<std::size_t>(length));
  line_open = fraction != 1.0;
  if (!line_open) {
    line += '\n';
  }
  console_write(line); // one write: the line is never seen half drawn
}

} // namespace bitrell
