#pragma once

// One frame's conversion, by the rules users rely on: a complete output is kept;
// otherwise the frame is converted into OUTPUT.partial-HOST-PID beside the
// output, which replaces the output only once whole, and is removed on any
// failure or stop, so that an existing output is never damaged.

#include "chunk_loop.hpp"
#include "frame_set.hpp"
#include "system_io.hpp"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bitrell::frames {

/// An output is complete when it exists, is newer than its frame and is exactly
/// half the frame's length, rounded down.
bool is_complete(const PathInfo& frame, const PathInfo& output) noexcept;

/// Whether the frame at `frame` has a complete output at `output`.
bool has_complete_output(const Frame& frame);

struct Outcome {
  enum class Kind { converted, complete, failed, stopped } kind = Kind::failed;
  std::string message;    ///< why a frame failed: the tool's words, then the system's
  std::int64_t bytes = 0; ///< the input's bytes converted
};

/// What every frame of a run shares: read-only for the workers, but for the
/// count of bytes converted, which they add to.
/// What a temporary output's name adds to the output's, up to the process id:
/// ".partial-HOST-". A run's temporary files end in it and its own process id.
std::string temporary_marker(const std::string& host);

struct JobContext {
  std::string temporary_suffix; ///< temporary_marker(host) and this process's id
  bool redo = false;            ///< convert even frames with a complete output
  PackChunk pack_chunk = nullptr;
  std::atomic<std::int64_t>* bytes_converted = nullptr;
  int (*stop_requested)() noexcept = nullptr; ///< a signal's number, or 0 to go on
};

/// Converts one frame with the worker's own buffers.
Outcome convert_frame(const Frame& frame, const ChunkBuffers& buffers, const JobContext& context);

/// Removes the temporary files (OUTPUT.partial-HOST-PID) that this host's dead
/// processes left beside the frames' outputs, before this process (`own_pid`)
/// makes any; returns their paths.
std::vector<fs::path> remove_stale_temporaries(std::span<const Frame> frames,
                                               const std::string& host, std::int64_t own_pid,
                                               bool (*alive)(std::int64_t pid) noexcept);

} // namespace bitrell::frames
