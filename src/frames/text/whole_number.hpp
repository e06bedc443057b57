#pragma once

// The one reading of a whole number that the batch command takes from its
// users: frame numbers, -j, --size, --slice's parts and SOURCE_DATE_EPOCH.

#include <cstdint>
#include <string_view>

namespace bitrell::frames {

/// The largest frame number, of a frame, an offset, a stream's start or a time
/// code's frame: 15 digits.
inline constexpr std::int64_t largest_frame = 999999999999999;

/// A number of the command line or the environment: digits only (no sign, no
/// space), at most 18 of them, from `least` to `most`.
bool whole_number(std::string_view text, std::int64_t& value, std::int64_t least,
                  std::int64_t most);

} // namespace bitrell::frames
