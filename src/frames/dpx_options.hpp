#pragma once

// The readers of the options that shape the DPX files' headers: their codes,
// the source's name, the frame rate and the time code. Each takes the option's
// value and gives what is wrong with it, or an empty string.

#include "options.hpp"

#include <string>

namespace bitrell::frames {

std::string set_transfer(Options& options, const fs::path& value);
std::string set_colorimetry(Options& options, const fs::path& value);
std::string set_source_name(Options& options, const fs::path& value);
std::string set_frame_rate(Options& options, const fs::path& value);
/// HH:MM:SS:FF, or HH:MM:SS;FF drop-frame, then @N for the frame it is the time code of.
std::string set_timecode(Options& options, const fs::path& value);

} // namespace bitrell::frames
