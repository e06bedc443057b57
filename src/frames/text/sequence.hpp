#pragma once

// The grammar of frame sequences: a pattern that numbers a sequence's files
// (shot.%04d.rgba16, shot.####.rgba16), the frames of --frames ranges, and the
// slice of --slice I/N, the same on every host.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

namespace fs = std::filesystem;
using NativeString = fs::path::string_type;

/// The most frames that a range, or a sequence found in its folder, may name, so
/// that a slip of the finger cannot exhaust memory.
inline constexpr std::size_t most_frames = 10000000;

/// A frame-sequence pattern, as the field writes them: a frame number in printf
/// style (shot.%04d.rgba16, shot.%d.rgba16) or as hashes, one per digit
/// (shot.####.rgba16), in the file's name. A number is written with at least
/// `width` digits, padded with zeros.
struct FramePattern {
  NativeString head; ///< what comes before the number, folders included
  NativeString tail; ///< what comes after it
  int width = 1;

  [[nodiscard]] fs::path path(std::int64_t frame) const;
  /// The frame number that a file's name in the pattern's folder stands for.
  [[nodiscard]] std::optional<std::int64_t> match(const NativeString& name) const;
  [[nodiscard]] fs::path folder() const;
};

/// A frame's file as a sequence's: the pattern it is a frame of (its folder and
/// name before the number, the number's width, its ending) and its number.
struct NumberedFile {
  FramePattern pattern;
  std::int64_t number = 0;
};
/// `file` as a sequence's frame, by the number its name ends in (number_in_name).
std::optional<NumberedFile> numbered_file(const fs::path& file);

/// The number a frame's file name ends in, before its ending: 1001 for
/// NAME.1001.rgba16, NAME_1001.rgba16, NAME-1001.rgba16 and 1001.rgba16; none
/// where a letter comes right before the digits (shot_v001.rgba16, take2.rgba16).
std::optional<std::int64_t> number_in_name(const fs::path& name);

/// What parsing a pattern found: no pattern at all (a plain name), a pattern, or
/// a malformed one (error says why).
struct PatternParse {
  bool is_pattern = false;
  FramePattern pattern;
  std::string error;
};
PatternParse parse_pattern(const NativeString& text);

/// Frame numbers from a --frames text: "1001-1240", "1,3,10-20", "10-20x2",
/// in the order given; error says what is wrong, frames is then empty.
struct RangeParse {
  std::vector<std::int64_t> frames;
  std::string error;
};
RangeParse parse_ranges(std::string_view text);

/// The I-th of N contiguous, nearly equal slices of `count` frames: [first, last).
struct Slice {
  std::size_t first = 0;
  std::size_t last = 0;
};
Slice slice_of(std::size_t count, std::int64_t index, std::int64_t slices);

/// Which of how many slices a run is: the I and N of "I/N", 0 <= I < N.
struct SliceOf {
  std::int64_t index = 0;
  std::int64_t slices = 1;
};
/// "I/N" with 0 <= I < N; nothing when the text is not such a pair.
std::optional<SliceOf> parse_slice(std::string_view text);

} // namespace bitrell::frames
