#pragma once

// What the batch command's options ask of one another, once all are read: a
// DPX file needs its size, a stream its size and its output pattern, and so on.

#include "options.hpp"

#include <string>

namespace bitrell::frames {

/// What is wrong with the options taken together, or an empty string.
std::string refuse_together(const Options& options);

} // namespace bitrell::frames
