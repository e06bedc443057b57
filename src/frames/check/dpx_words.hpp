#pragma once

// The words the DPX checks give a header's fields in, alike in every problem.

#include "media/dpx.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace bitrell::frames {

/// A 32-bit field as hexadecimal: "0x01000000".
std::string hex(std::uint32_t value);
/// A picture's size: "1920x1080".
std::string size_text(const DpxFacts& facts);
/// A frame rate as the header holds it ("23.976"), or "none".
std::string rate_text(const std::optional<float>& rate);
/// A text field in quotes, escaped.
std::string quoted(const std::string& text);

} // namespace bitrell::frames
