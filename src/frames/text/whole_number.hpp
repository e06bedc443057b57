#pragma once

// The one reading of a whole number that the batch command takes from its
// users: frame numbers, -j, --size, --slice's parts and SOURCE_DATE_EPOCH.

#include <cstdint>
#include <optional>
#include <string_view>

namespace bitrell::frames {

/// The most digits of a frame number (or a pattern's width), far from
/// overflow; the largest frame number, of a frame, an offset, a stream's start
/// or a time code's frame, has as many.
inline constexpr int largest_frame_digits = 15;
inline constexpr std::int64_t largest_frame = [] {
  std::int64_t nines = 0;
  for (int k = 0; k < largest_frame_digits; ++k) {
    nines = nines * 10 + 9;
  }
  return nines;
}();

/// A number of the command line or the environment: digits only (no sign, no
/// space), at most 18 of them, from `least` to `most`; nothing for any other text.
std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t least,
                                         std::int64_t most);

} // namespace bitrell::frames
