#include "check/dpx_words.hpp"

#include "text/path_text.hpp"

#include <cstdio>

namespace bitrell::frames {

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string size_text(const DpxFacts& facts) {
  return std::to_string(facts.width) + "x" + std::to_string(facts.height);
}

std::string rate_text(const std::optional<float>& rate) {
  if (!rate) {
    return "none";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(*rate));
  return text;
}

std::string quoted(const std::string& text) {
  // Built in steps: "\"" + a temporary trips GCC 12's -Wrestrict.
  std::string out(1, '"');
  out += escape(text);
  out += '"';
  return out;
}

} // namespace bitrell::frames
