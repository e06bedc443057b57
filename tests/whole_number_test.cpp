// The one reading of a whole number from the command line and the environment.

#include "text/whole_number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using bitrell::frames::whole_number;

TEST(WholeNumber, DigitsOnlyWithinBounds) {
  struct Row {
    const char* text;
    std::int64_t least, most;
    bool taken;
    std::int64_t value;
  };
  const Row rows[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"007", 0, 10, true, 7},
      {"11", 0, 10, false, 0},
      {"0", 1, 10, false, 0},
      {"999999999999999999", 0, 999999999999999999, true, 999999999999999999}, // 18 digits
      {"0000000000000000001", 0, 10, false, 0},                                // 19 digits
      {"", 0, 10, false, 0},
      {"+1", 0, 10, false, 0},
      {"-1", -5, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1 ", 0, 10, false, 0},
      {"1e3", 0, 10000, false, 0},
      {"0x10", 0, 100, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(whole_number(row.text, row.least, row.most),
              row.taken ? std::optional<std::int64_t>(row.value) : std::nullopt);
  }
}

} // namespace
