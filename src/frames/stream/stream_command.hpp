#pragma once

// --stream: a stream's frames to the outputs its pattern numbers, every output
// written again (a stream has no time to compare); with -n, the outputs it
// would write, once the stream is read to its end.

#include "cli/options.hpp"

namespace bitrell::frames {

/// The run of the stream `options` names: the exit status.
int stream_command(Options& options);

} // namespace bitrell::frames
