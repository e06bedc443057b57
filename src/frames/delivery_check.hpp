#pragma once

// --check: a delivery's DPX files, each header one this tool vouches for, each
// file where its name puts it, and the sequence whole, alike from file to file
// and its time code running on by one frame. Only the headers are read.

#include "dpx_check.hpp"
#include "frame_set.hpp"
#include "options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// Checks the delivery `options` names (its frames, read with `read_list`):
/// a line for each problem, then the count; the exit status.
int check_run(const Options& options, ListReader read_list);

} // namespace bitrell::frames
