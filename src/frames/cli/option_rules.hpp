#pragma once

// What the batch command's options ask of one another, once all are read: a
// stream needs its size and its output pattern, a DPX file its size, and so on.

#include "cli/options.hpp"

#include <string>
#include <vector>

namespace bitrell::frames {

/// What is wrong with the options taken together, or an empty string.
std::string refuse_together(const Options& options);

/// The command line read (parse_options) and its options taken together: what
/// is wrong, or an empty string.
std::string read_options(const std::vector<fs::path>& args, Options& options);

} // namespace bitrell::frames
