#pragma once

// One frame's conversion, by the rules users rely on: a complete output is kept;
// otherwise the frame is converted into a temporary output beside the output
// (temporary_output.hpp), which takes the frame's modification time and a
// record of what made it, and replaces the output only once whole; on any
// failure or stop it is removed, so that an existing output is never damaged.

#include "chunk_loop.hpp"
#include "file_conversion.hpp"
#include "gather/frame.hpp"
#include "media/output_format.hpp"
#include "pack_planes.hpp"
#include "platform/temporary_output.hpp"
#include "run/job_context.hpp"
#include "run/outcome.hpp"
#include "run/output_record.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <string>

namespace bitrell::frames {

/// Whether a frame's output is complete, and whether its record said so or,
/// without one, its time and header.
enum class Completeness { incomplete, recorded, unrecorded };

/// Whether `frame` has a complete output (of a clip's frame, `clip` says where
/// in the clip it is, and the frame's input is the clip).
Completeness has_complete_output(const Frame& frame, const OutputFormat& format,
                                 const ClipPlace* clip = nullptr);

/// Puts a whole temporary output in `output`'s place, its data written to the
/// storage first when `sync` asks: `converted` (its manifest's entry, if it has
/// one, given the output's time), or why it failed (the temporary then removed).
Outcome put_in_place(TemporaryOutput& temporary, const fs::path& output, bool sync,
                     Outcome converted);

/// Gives a whole temporary output the time of what it was made from (`before`)
/// and the record of what made it (`digest`: its DPX header's; `clip`: where a
/// clip's frame came from), and puts it in `output`'s place.
Outcome place_output(TemporaryOutput& temporary, const fs::path& output, std::uint64_t digest,
                     const PathInfo& before, const JobContext& context, Outcome converted,
                     const ClipPlace* clip = nullptr);

/// Converts one frame with the worker's own buffers.
Outcome convert_frame(const Frame& frame, const ChunkBuffers& buffers, const JobContext& context);

} // namespace bitrell::frames
