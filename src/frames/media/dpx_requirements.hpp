#pragma once

// What a client's requirements asks of every DPX file of a delivery, as
// --check --require gives it ("bits=10", "byte-order=big-endian"), and what a
// file's header has that it does not ask for.

#include "media/dpx.hpp"
#include "media/timecode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

/// The facts a delivery is held to, each unset where nothing is asked; of a
/// file of several image elements, the first element's.
struct DpxRequirements {
  std::optional<FrameSize> size;
  std::optional<std::uint8_t> descriptor;
  std::optional<std::uint8_t> bits;
  std::optional<std::uint16_t> packing;
  std::optional<bool> little_endian;
  std::optional<std::uint32_t> image_offset;
  std::optional<FrameRate> frame_rate;
  [[nodiscard]] bool empty() const noexcept {
    return !size && !descriptor && !bits && !packing && !little_endian && !image_offset &&
           !frame_rate;
  }
};

/// Reads one requirement, "FACT=VALUE", into `requirements`: what is wrong
/// with it, or "".
std::string read_requirement(std::string_view text, DpxRequirements& requirements);

/// The facts read_requirement takes, for --help: a line each, its values
/// joined by '|' ("packing=packed|filled-a|filled-b").
std::string requirement_forms();

/// A DPX descriptor's name, as a check names it ("RGB", "luma").
std::string descriptor_named(std::uint8_t descriptor);

/// Each fact of `facts` that differs from what `requirements` asks: its words.
std::vector<std::string> requirement_problems(const DpxFacts& facts,
                                              const DpxRequirements& requirements);

} // namespace bitrell::frames
