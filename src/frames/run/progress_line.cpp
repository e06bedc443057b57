#include "run/progress_line.hpp"

#include "platform/host.hpp"
#include "system_io.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace bitrell::frames {

std::string format_bytes(double bytes) {
  static constexpr const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  std::size_t unit = 0;
  while (bytes >= 999.5 && unit + 1 < std::size(units)) {
    bytes /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text,
                  bytes < 9.995   ? "%.2f %s"
                  : bytes < 99.95 ? "%.1f %s"
                                  : "%.0f %s",
                  bytes, units[unit]);
  }
  return text;
}

std::string format_duration(double seconds) {
  const auto total = static_cast<long long>(seconds < 0 ? 0 : std::floor(seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string progress_line(const Progress& progress, int width) {
  // A stream's frames are counted as they come: no total, and no time left.
  const bool total_known = progress.frames_total >= 0;
  std::string count = std::to_string(progress.frames_done);
  if (total_known) {
    count += '/';
    count += std::to_string(progress.frames_total);
  }
  count += " frames";
  std::vector<std::string> fields;
  if (progress.failed > 0) {
    fields.push_back(std::to_string(progress.failed) + " failed");
  }
  fields.push_back(format_bytes(static_cast<double>(progress.bytes)));
  const double rate =
      progress.elapsed > 0 ? static_cast<double>(progress.bytes) / progress.elapsed : 0.0;
  fields.push_back(format_bytes(rate) + "/s");
  fields.push_back(format_duration(progress.elapsed) + " elapsed");
  if (total_known) {
    fields.push_back(progress.left < 0 ? std::string("--:-- left")
                                       : format_duration(progress.left) + " left");
  }

  const auto limit = static_cast<std::size_t>(width < 1 ? 1 : width);
  std::string line = count.substr(0, limit);
  for (const std::string& field : fields) {
    if (line.size() + 2 + field.size() > limit) {
      break;
    }
    line += "  " + field;
  }
  return line;
}

void ProgressDisplay::draw(const Progress& progress) {
  if (!shown_) {
    return;
  }
  const int columns = terminal_width();
  const std::string line = progress_line(progress, (columns > 0 ? columns : 80) - 1);
  // Spaces over what is left of a longer line before.
  const std::size_t blank = drawn_ > line.size() ? drawn_ - line.size() : 0;
  error_write("\r" + line + std::string(blank, ' '));
  drawn_ = line.size() + blank;
}

void ProgressDisplay::clear() {
  if (shown_ && drawn_ > 0) {
    std::string blank(drawn_ + 2, ' '); // "\r", spaces over the line, "\r"
    blank.front() = '\r';
    blank.back() = '\r';
    error_write(blank);
    drawn_ = 0;
  }
}

void ProgressDisplay::finish(const Progress& progress) {
  if (shown_) {
    draw(progress);
    error_write("\n");
  }
}

} // namespace bitrell::frames
