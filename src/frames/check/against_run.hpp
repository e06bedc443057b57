#pragma once

// --check --against: the outputs that a conversion's command line names (its
// frames, folders, patterns and lists, or its --clip, with its options), each
// checked as a delivery's file is and its picture compared, byte for byte,
// with the conversion of its source. Frames are compared on every CPU the run
// may use; a clip's frames as ffmpeg decodes them, each once.

#include "cli/options.hpp"
#include "gather/frame_set.hpp"

namespace bitrell::frames {

/// Checks the outputs of the conversion `options` describes against their
/// sources: a line for each problem, then the count; the exit status.
int against_run(Options& options, ListReader read_list);

} // namespace bitrell::frames
