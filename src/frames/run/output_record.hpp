#pragma once

// The record an output carries of what made it, and the rule of a complete
// output: what lets a rerun skip a frame.

#include "media/output_format.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace bitrell::frames {

/// What a DPX output's header must say, as its digest (dpx_header_digest); 0
/// for an output without one.
std::uint64_t header_digest(std::span<const unsigned char> header, const OutputFormat& format);

/// Where a clip's frame was decoded from: the clip's length, and the frame's
/// index in it (from 0). Such a frame is taken to be a file of its decoded
/// bytes with the clip's time.
struct ClipPlace {
  std::int64_t clip_bytes = 0;
  std::int64_t index = 0;
};

/// The record an output carries of what made it, short enough to be cheap to
/// read on every rerun: the record's version, the frame's length and exact
/// time (seconds, and nanoseconds past them), and what shapes its bytes: the
/// components' layout and order (be, le, gbrp16be, gbrp16le), "round" for
/// --round, --size, and of a DPX file, "dpx" and its header's digest, which
/// every field of the header but its creation time (and the default creator)
/// changes: "1 16588800 1797358143.123456789 be 1920x1080 dpx 3f2a0c9d41e85b07";
/// and of a clip's frame, "clip", the clip's length and the frame's index.
std::string output_record(const PathInfo& frame, const OutputFormat& format,
                          std::uint64_t header_digest = 0, const ClipPlace* clip = nullptr);

/// The step of the clock that a time shows when its file system's is not
/// known: the coarsest of 1 s, 10 ms, 1 ms, 1 us, 100 ns (Windows) and 1 ns that
/// divides it. Never 2 s: a whole second is only ever taken for 1 s.
std::int64_t time_step(FileTime time) noexcept;

/// Whether an output's time is the frame's as the output's file system stores
/// it: the frame's time cut to the file system's step (`file_system_step`, 0
/// when its kind does not tell it, and the output's time shows it instead),
/// with no window either side.
bool same_stored_time(FileTime frame, FileTime output, std::int64_t file_system_step) noexcept;

/// What an output says of what made it, beyond its status.
struct OutputMarks {
  std::string record;                  ///< its record; empty when it has none
  std::int64_t file_system_step = 0;   ///< its file system's clock step, when known
  bool header_describes_format = true; ///< a DPX output's header is the one the run writes
};

/// Whether `output` is a regular file of the length `frame` makes (the packed
/// words, and the DPX header), for a frame of the size the run asks for.
bool of_output_length(const PathInfo& frame, const PathInfo& output, const OutputFormat& format);

/// An output is complete when it is a regular file of the frame's output length
/// (the packed words, and the DPX header), for a frame of the size the run asks
/// for, and it was made from this frame by these options: its record says so
/// exactly (`header_digest`: what a DPX output's header must say); or, where it
/// has no record (its file system keeps none, or an earlier release made it),
/// its time is the frame's as its file system stores it and a DPX output's
/// header is the one the run writes but for its creation time. Each output is
/// given its frame's time when it is written, so a frame replaced since, even
/// by an older file of the same size, no longer matches it. Without a record,
/// nothing tells --round or --pix-fmt's byte order: after a change of either,
/// such outputs need --redo.
bool is_complete(const PathInfo& frame, const PathInfo& output, const OutputMarks& marks,
                 const OutputFormat& format, std::uint64_t header_digest = 0,
                 const ClipPlace* clip = nullptr);

} // namespace bitrell::frames
