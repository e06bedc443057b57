#pragma once

// The options that shape the outputs: their layout, rounding and size, and
// what their DPX headers say. Each reader takes the option's value into the
// output format and gives what is wrong with it, or an empty string.

#include "cli/option_spec.hpp"
#include "media/output_format.hpp"

#include <span>
#include <string>

namespace bitrell::frames {

/// The options of the outputs' format, in the order --help lists them.
std::span<const OptionSpec<OutputFormat>> format_option_table();

/// What is wrong with the format's options taken together (a DPX file needs
/// its size, a time code its frame rate...), or an empty string.
std::string refuse_format(const OutputFormat& format);

} // namespace bitrell::frames
