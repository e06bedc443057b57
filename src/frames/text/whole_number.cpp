#include "text/whole_number.hpp"

#include <algorithm>
#include <charconv>

namespace bitrell::frames {

std::optional<std::int64_t> whole_number(std::string_view text, std::int64_t least,
                                         std::int64_t most) {
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value >= least && value <= most ? std::optional<std::int64_t>(value) : std::nullopt;
}

} // namespace bitrell::frames
