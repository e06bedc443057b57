#include "ffmpeg/clip_table.hpp"

#include "text/whole_number.hpp"

#include <algorithm>
#include <cstdio>

namespace bitrell::frames {

namespace {

// The largest time or time base read: as many digits as a whole number takes.
constexpr std::int64_t largest_time = 999999999999999999;

// A signed time of ffprobe's ("-1024"), or nothing ("N/A").
std::optional<std::int64_t> time_of(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::optional<std::int64_t> value =
      whole_number(negative ? text.substr(1) : text, 0, largest_time);
  if (!value) {
    return std::nullopt;
  }
  return negative ? -*value : *value;
}

// The line's comma-separated fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) {
      return fields;
    }
    line.remove_prefix(comma + 1);
  }
}

} // namespace

std::optional<TimeBase> parse_time_base(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> num = whole_number(text.substr(0, slash), 1, largest_time);
  const std::optional<std::int64_t> den = whole_number(text.substr(slash + 1), 1, largest_time);
  if (!num || !den) {
    return std::nullopt;
  }
  return TimeBase{*num, *den};
}

std::optional<std::int64_t> ClipTable::frame_at(std::int64_t time) const {
  const auto found = std::lower_bound(times.begin(), times.end(), time);
  if (found == times.end() || *found != time) {
    return std::nullopt;
  }
  return found - times.begin();
}

std::optional<std::string> ClipTable::seek_for(std::int64_t index) const {
  if (!timed || index <= 0 || index >= static_cast<std::int64_t>(times.size())) {
    return std::nullopt;
  }
  const std::int64_t time = times[static_cast<std::size_t>(index)];
  // The key from which the frame decodes: the last to be shown at or before it.
  std::optional<std::size_t> from;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (keys[k].time <= time && (!from || keys[k].time >= keys[*from].time)) {
      from = k;
    }
  }
  if (!from || *from == 0) {
    return std::nullopt;
  }
  const Key& before = keys[*from - 1];
  const Key& key = keys[*from];
  if (before.decode_time >= key.decode_time) {
    return std::nullopt;
  }
  // Halfway between the two keys' decode times: no rounding of the text moves
  // it past either.
  const double seconds = (static_cast<double>(before.decode_time) +
                          static_cast<double>(key.decode_time - before.decode_time) / 2.0) *
                         static_cast<double>(time_base.num) / static_cast<double>(time_base.den);
  if (seconds <= 0.0) {
    return std::nullopt;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

ClipTable read_packet_table(std::string_view csv, std::optional<TimeBase> time_base) {
  ClipTable table;
  bool every_time = true;
  while (!csv.empty()) {
    const auto end = csv.find('\n');
    std::string_view line = csv.substr(0, end);
    csv.remove_prefix(end == std::string_view::npos ? csv.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() < 3) {
      continue; // a blank line between packets
    }
    ++table.packets;
    const std::optional<std::int64_t> time = time_of(fields[0]);
    const std::optional<std::int64_t> decode_time = time_of(fields[1]);
    const std::string_view flags = fields[2];
    const bool left_out = flags.find('D') != std::string_view::npos;
    if (flags.find('K') != std::string_view::npos && time) {
      table.keys.push_back({*time, decode_time.value_or(*time)});
    }
    if (left_out) {
      continue;
    }
    if (time) {
      table.times.push_back(*time);
    } else {
      every_time = false;
      table.times.push_back(0);
    }
  }
  std::sort(table.times.begin(), table.times.end());
  const bool distinct =
      std::adjacent_find(table.times.begin(), table.times.end()) == table.times.end();
  table.timed = every_time && distinct && time_base.has_value();
  table.time_base = time_base.value_or(TimeBase{});
  return table;
}

} // namespace bitrell::frames
