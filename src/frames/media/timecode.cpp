#include "media/timecode.hpp"

#include "text/whole_number.hpp"

#include <cmath>

namespace bitrell::frames {

namespace {

// The rates users name, and what each is exactly; any other is N/D.
struct NamedRate {
  std::string_view name;
  FrameRate rate;
};
constexpr NamedRate named_rates[] = {
    {"24", {24, 1}},           {"25", {25, 1}},          {"30", {30, 1}},
    {"48", {48, 1}},           {"50", {50, 1}},          {"60", {60, 1}},
    {"23.976", {24000, 1001}}, {"29.97", {30000, 1001}}, {"59.94", {60000, 1001}},
};

constexpr std::int64_t day_seconds = 24 * 60 * 60;

// Drop-frame counting skips the first labels of every minute but each tenth:
// 2 a minute at 29.97, 4 at 59.94.
std::int64_t dropped_a_minute(const FrameRate& rate) { return rate.counting_base() / 15; }

std::int64_t frames_a_day(const FrameRate& rate, bool drop_frame) {
  const std::int64_t nominal = day_seconds * rate.counting_base();
  // Of 1,440 minutes a day, 144 are tenth minutes, which keep every label.
  return drop_frame ? nominal - dropped_a_minute(rate) * (1440 - 144) : nominal;
}

// The frames from midnight to `timecode`.
std::int64_t frame_count(const Timecode& timecode, const FrameRate& rate) {
  const std::int64_t minutes = 60 * timecode.hours + timecode.minutes;
  std::int64_t count = (60 * minutes + timecode.seconds) * rate.counting_base() + timecode.frames;
  if (timecode.drop_frame) {
    count -= dropped_a_minute(rate) * (minutes - minutes / 10);
  }
  return count;
}

Timecode timecode_of(std::int64_t count, const FrameRate& rate, bool drop_frame) {
  const std::int64_t base = rate.counting_base();
  if (drop_frame) {
    // Put back the labels skipped before `count`: all of each whole ten
    // minutes' but the first minute's, then those of the minutes begun since.
    const std::int64_t drop = dropped_a_minute(rate);
    const std::int64_t ten_minutes = 600 * base - 9 * drop;
    const std::int64_t minute = 60 * base - drop;
    const std::int64_t tens = count / ten_minutes;
    const std::int64_t rest = count % ten_minutes;
    count += 9 * drop * tens + (rest > drop ? drop * ((rest - drop) / minute) : 0);
  }
  Timecode timecode;
  timecode.frames = static_cast<int>(count % base);
  const std::int64_t seconds = count / base;
  timecode.seconds = static_cast<int>(seconds % 60);
  timecode.minutes = static_cast<int>(seconds / 60 % 60);
  timecode.hours = static_cast<int>(seconds / 3600 % 24);
  timecode.drop_frame = drop_frame;
  return timecode;
}

void two_digits(std::string& text, int value) {
  text += static_cast<char>('0' + value / 10);
  text += static_cast<char>('0' + value % 10);
}

std::uint32_t bcd_of(int value) { return static_cast<std::uint32_t>(value / 10 << 4 | value % 10); }

} // namespace

std::int64_t frames_apart(const Timecode& earlier, const Timecode& later, const FrameRate& rate) {
  const std::int64_t day = frames_a_day(rate, earlier.drop_frame);
  std::int64_t apart = (frame_count(later, rate) - frame_count(earlier, rate)) % day;
  if (apart > day / 2) {
    apart -= day;
  } else if (apart < -day / 2) {
    apart += day;
  }
  return apart;
}

float FrameRate::as_float() const noexcept {
  return static_cast<float>(static_cast<double>(frames) / static_cast<double>(per_seconds));
}

std::int64_t FrameRate::counting_base() const noexcept {
  return (2 * frames + per_seconds) / (2 * per_seconds);
}

bool FrameRate::may_drop_frames() const noexcept {
  return per_seconds == 1001 && (frames == 30000 || frames == 60000);
}

std::string frame_rate_names() {
  std::string names;
  for (const NamedRate& named : named_rates) {
    names += names.empty() ? "" : ", ";
    names += named.name;
  }
  return names;
}

std::optional<FrameRate> parse_frame_rate(std::string_view text) {
  for (const NamedRate& named : named_rates) {
    if (named.name == text) {
      return named.rate;
    }
  }
  const auto slash = text.find('/');
  const std::optional<std::int64_t> frames = whole_number(text.substr(0, slash), 1, 1000000);
  const std::optional<std::int64_t> per_seconds =
      slash == std::string_view::npos ? std::optional<std::int64_t>(1)
                                      : whole_number(text.substr(slash + 1), 1, 1000000);
  if (!frames || !per_seconds) {
    return std::nullopt;
  }
  return FrameRate{*frames, *per_seconds};
}

std::string Timecode::text() const {
  std::string text;
  two_digits(text, hours);
  text += ':';
  two_digits(text, minutes);
  text += ':';
  two_digits(text, seconds);
  text += drop_frame ? ';' : ':';
  two_digits(text, frames);
  return text;
}

std::uint32_t Timecode::bcd(const FrameRate& rate) const noexcept {
  const bool pairs = rate.counts_pairs();
  std::uint32_t pair_flag = 0;
  if (pairs && frames % 2 != 0) {
    pair_flag = rate == FrameRate{50, 1} ? 0x80000000U : 0x00008000U;
  }
  return bcd_of(hours) << 24 | bcd_of(minutes) << 16 | bcd_of(seconds) << 8 |
         bcd_of(pairs ? frames / 2 : frames) | (drop_frame ? 0x40U : 0U) | pair_flag;
}

std::optional<FrameRate> frame_rate_of(float value) {
  // A named rate as its float, or as its name rounds it (23.976, 29.97):
  // writers differ in which they store.
  for (const NamedRate& named : named_rates) {
    const float rate = named.rate.as_float();
    if (std::fabs(value - rate) <= rate * 1e-4F) {
      return named.rate;
    }
  }
  if (value >= 1.0f && value <= 1000.0f && value == static_cast<float>(static_cast<int>(value))) {
    return FrameRate{static_cast<std::int64_t>(value), 1};
  }
  return std::nullopt;
}

std::optional<Timecode> timecode_of_bcd(std::uint32_t word, const FrameRate& rate) {
  const bool pairs = rate.counts_pairs();
  const bool at_50 = rate == FrameRate{50, 1};
  const std::uint32_t pair_flag = !pairs ? 0U : at_50 ? 0x80000000U : 0x00008000U;
  const bool second_of_pair = (word & pair_flag) != 0;
  word &= ~pair_flag;
  const bool drop_frame = (word & 0x40U) != 0;
  word &= ~0x40U;
  int fields[4];
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<int>(word >> (24 - 8 * i) & 0xffU);
    if ((byte >> 4) > 9 || (byte & 0xf) > 9) {
      return std::nullopt;
    }
    fields[i] = (byte >> 4) * 10 + (byte & 0xf);
  }
  Timecode timecode{fields[0], fields[1], fields[2],
                    pairs ? 2 * fields[3] + (second_of_pair ? 1 : 0) : fields[3], drop_frame};
  if (timecode.hours > 23 || timecode.minutes > 59 || timecode.seconds > 59 ||
      !timecode_refusal(timecode, rate).empty()) {
    return std::nullopt;
  }
  return timecode;
}

std::optional<Timecode> parse_timecode(std::string_view text) {
  // Four fields of two digits: HH:MM:SS, then ':' or ';', then FF.
  if (text.size() != 11 || text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) {
    return std::nullopt;
  }
  std::int64_t fields[4];
  const std::int64_t most[4] = {23, 59, 59, 99};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<std::int64_t> field = whole_number(text.substr(3 * i, 2), 0, most[i]);
    if (!field) {
      return std::nullopt;
    }
    fields[i] = *field;
  }
  return Timecode{static_cast<int>(fields[0]), static_cast<int>(fields[1]),
                  static_cast<int>(fields[2]), static_cast<int>(fields[3]), text[8] == ';'};
}

std::string timecode_refusal(const Timecode& timecode, const FrameRate& rate) {
  const std::int64_t base = rate.counting_base();
  // Above 60, the frame pairs' field could not hold its count without setting
  // the drop-frame flag.
  if (base < 1 || base > 60) {
    return "a time code counts from 1 to 60 frames a second, not " + std::to_string(base);
  }
  if (timecode.frames >= base) {
    return "frame " + std::to_string(timecode.frames) + " is past the " + std::to_string(base) +
           " frames of a second";
  }
  if (timecode.drop_frame && !rate.may_drop_frames()) {
    return "drop-frame time codes (;) are for 29.97 and 59.94 frames a second";
  }
  if (timecode.drop_frame && timecode.seconds == 0 && timecode.minutes % 10 != 0 &&
      timecode.frames < dropped_a_minute(rate)) {
    return "drop-frame counting skips " + timecode.text();
  }
  return {};
}

Timecode timecode_after(const Timecode& start, std::int64_t frames, const FrameRate& rate) {
  const std::int64_t day = frames_a_day(rate, start.drop_frame);
  const std::int64_t count = ((frame_count(start, rate) + frames) % day + day) % day;
  return timecode_of(count, rate, start.drop_frame);
}

} // namespace bitrell::frames
