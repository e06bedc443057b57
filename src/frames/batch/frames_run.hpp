#pragma once

// The run of the frames the command line names (files, folders, patterns,
// --from lists): each frame converted on the workers (worker_pool), with
// buffers of their own, each outcome handed to the run's thread, which owns
// everything the user sees (the failed lines, the progress line, the joblog,
// the counts); with -n, the frames without a complete output listed instead.

#include "cli/options.hpp"
#include "gather/frame_set.hpp"

namespace bitrell::frames {

/// Converts the frames `options` names (its lists read with `read_list`), or
/// lists them with -n: the exit status.
int frames_run(Options& options, ListReader read_list);

} // namespace bitrell::frames
