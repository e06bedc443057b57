#pragma once

// A time in seconds since 1970 as the calendar gives it in UTC, for the texts
// that name one (a DPX header's creation time, a manifest's dates).

#include <cstdint>

namespace bitrell::frames {

struct UtcTime {
  int year = 1970;
  unsigned month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

UtcTime utc_time(std::int64_t seconds_since_1970);

} // namespace bitrell::frames
