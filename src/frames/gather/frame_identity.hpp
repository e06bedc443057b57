#pragma once

// Which file each frame is, and where its output goes, whatever the spelling:
// the step of gathering that looks at the files themselves.

#include "gather/frame.hpp"

#include <string>
#include <vector>

namespace bitrell::frames {

/// Each frame once: two namings are one frame when they are the same file (by
/// any spelling or link) with the same output (its folder the same folder, by
/// any spelling or link, and the same name); the first in path order stays. A
/// link to a frame under a name of its own (a held frame) is a frame of its own,
/// with its own output. Frames whose output is also another's are marked; an
/// output that is a frame's input is refused, as writing it would destroy that
/// frame before (or after) it is read.
///
/// The frames' files are looked at only when they must be: when one may have
/// been named twice (`aliased`: more than one name, a list, a range, a link), and
/// once an output exists. One folder of new frames costs no call a frame: its
/// entries have outputs of their own. `listed` takes the names of each output
/// folder listed on the way, for the sweep of stale temporaries. A usage error,
/// or an empty string.
std::string identify(std::vector<Frame>& frames, bool aliased, OutputFolders& listed);

} // namespace bitrell::frames
