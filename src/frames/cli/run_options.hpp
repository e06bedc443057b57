#pragma once

// The run's own options (which frames, where outputs go, how the run goes),
// their readers, and their rows of --help; the outputs' options are
// format_options'. options.cpp parses and prints both.

#include "cli/option_spec.hpp"
#include "cli/options.hpp"

#include <span>

namespace bitrell::frames {

/// The run's options listed before the outputs' in --help, in its order.
std::span<const OptionSpec<Options>> run_options_before_format();
/// Those listed after them.
std::span<const OptionSpec<Options>> run_options_after_format();

} // namespace bitrell::frames
