#pragma once

// Frame rates and SMPTE time codes, as DPX headers give them: each frame's time
// code counted from the run's first by the frames' numbers, drop-frame counting
// at 29.97 and 59.94 frames a second, and written as binary-coded decimal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bitrell::frames {

/// Frames a second as a fraction: 24000/1001 for 23.976.
struct FrameRate {
  std::int64_t frames = 0;
  std::int64_t per_seconds = 1;

  /// The rate as the DPX headers' 32-bit float.
  [[nodiscard]] float as_float() const noexcept;
  /// The frames a second that a time code counts to: the rate rounded (30 for 29.97).
  [[nodiscard]] std::int64_t counting_base() const noexcept;
  /// Whether a time code at this rate may drop frames: 29.97 and 59.94 alone.
  [[nodiscard]] bool may_drop_frames() const noexcept;
  /// Whether a time code at this rate counts frame pairs (above 30 frames a
  /// second, as SMPTE ST 12-1 does).
  [[nodiscard]] bool counts_pairs() const noexcept { return frames > 30 * per_seconds; }
  bool operator==(const FrameRate&) const = default;
};

/// A rate by its name (24, 25, 30, 48, 50, 60, 23.976, 29.97, 59.94), or N/D
/// (each from 1 to 1,000,000).
std::optional<FrameRate> parse_frame_rate(std::string_view text);

/// The rate a DPX header's 32-bit float stands for: a named rate's (its
/// float, or within a ten-thousandth of it, as 23.976 is of 24000/1001), or a
/// whole number of frames a second from 1 to 1000; nothing for another.
std::optional<FrameRate> frame_rate_of(float value);

/// The rates taken by name, as "24, 25, ..., 59.94".
std::string frame_rate_names();

/// A time code: hours, minutes, seconds and frames, and whether it counts
/// drop-frame (written with ';' before the frames).
struct Timecode {
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool drop_frame = false;

  /// "HH:MM:SS:FF", or "HH:MM:SS;FF" drop-frame.
  [[nodiscard]] std::string text() const;
  /// SMPTE 12M's binary-coded decimal, as the DPX television header holds it:
  /// 0xHHMMSSFF, with the drop-frame flag (0x40 of the frames' byte). Above 30
  /// frames a second the frames' field counts frame pairs, as SMPTE ST 12-1
  /// does, and the second of a pair is flagged: at 50 frames a second by 0x80
  /// of the hours' byte, at every other such rate by 0x80 of the seconds'.
  [[nodiscard]] std::uint32_t bcd(const FrameRate& rate) const noexcept;
  bool operator==(const Timecode&) const = default;
};

/// The time code that binary-coded decimal `word` (Timecode::bcd) holds at
/// `rate`, or nothing where its digits are no time code of that rate.
std::optional<Timecode> timecode_of_bcd(std::uint32_t word, const FrameRate& rate);

/// "HH:MM:SS:FF" or "HH:MM:SS;FF" (drop-frame): the time code, or nothing.
/// Whether it is a time code of a given rate is `fits`' to say.
std::optional<Timecode> parse_timecode(std::string_view text);

/// Why `timecode` is no time code at `rate` (its frames past the rate, a
/// drop-frame count at a rate that drops none, a label drop-frame counting
/// skips), or an empty string.
std::string timecode_refusal(const Timecode& timecode, const FrameRate& rate);

/// How many frames `later` is after `earlier` (negative: before it) at
/// `rate`, the nearer way round the clock.
std::int64_t frames_apart(const Timecode& earlier, const Timecode& later, const FrameRate& rate);

/// The time code `frames` frames after `start` (before it, for a negative
/// count), at `rate`, round the clock past 24 hours; `start` fits the rate.
Timecode timecode_after(const Timecode& start, std::int64_t frames, const FrameRate& rate);

} // namespace bitrell::frames
