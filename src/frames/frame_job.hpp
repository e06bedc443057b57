#pragma once

// One frame's conversion, by the rules users rely on: a complete output is kept;
// otherwise the frame is converted into a temporary file beside the output
// (OUTPUT.partial-HOST-PID), locked while it is written, which takes the frame's
// modification time and replaces the output only once whole, and is removed on
// any failure or stop, so that an existing output is never damaged.

#include "chunk_loop.hpp"
#include "dpx.hpp"
#include "frame_set.hpp"
#include "system_io.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace bitrell::frames {

/// The step of the clock that a modification time shows: the coarsest of 2 s
/// (FAT), 1 s, 10 ms, 1 ms, 1 us, 100 ns (Windows) and 1 ns that divides it.
std::int64_t time_step(std::int64_t modified_ns) noexcept;

/// Whether two modification times are one time written by file systems of
/// different resolutions: they differ by less than the coarser step of the two.
bool same_time(std::int64_t a_ns, std::int64_t b_ns) noexcept;

/// What a run's outputs are, and what its frames must be.
struct OutputFormat {
  std::optional<FrameSize> size; ///< --size: every frame must have its bytes
  bool dpx = false;              ///< each output a DPX file; needs `size`
  std::uint8_t transfer = 0;     ///< the DPX files' codes (0: user-defined)
  std::uint8_t colorimetry = 0;
  std::string created; ///< the DPX files' creation time (dpx_time)
  std::string creator; ///< "Bitrell VERSION"

  /// Whether a frame of `frame_bytes` is of the size the run asks for, if any.
  [[nodiscard]] bool takes(std::int64_t frame_bytes) const noexcept {
    return !size || frame_bytes == size->frame_bytes();
  }
  /// What an output holds before the packed words: the DPX header, or nothing.
  [[nodiscard]] std::int64_t header_bytes() const noexcept {
    return dpx ? static_cast<std::int64_t>(dpx_header_bytes) : 0;
  }
  /// The output's length for a frame of `frame_bytes`.
  [[nodiscard]] std::int64_t output_bytes(std::int64_t frame_bytes) const noexcept {
    return header_bytes() + packed_bytes(frame_bytes);
  }
  /// Why a frame of `frame_bytes` cannot be converted (the size is not that of
  /// --size), or an empty string.
  [[nodiscard]] std::string size_refusal(std::int64_t frame_bytes) const;
};

/// An output is complete when it is a regular file of the frame's output length
/// (half the frame's, rounded down, and the DPX header), with the frame's
/// modification time (same_time), for a frame of the size the run asks for:
/// each output is given its frame's time when it is written, so a frame
/// replaced since, even by an older file of the same size, no longer matches it.
bool is_complete(const PathInfo& frame, const PathInfo& output,
                 const OutputFormat& format) noexcept;

/// Whether the frame at `frame` has a complete output at `output`.
bool has_complete_output(const Frame& frame, const OutputFormat& format);

struct Outcome {
  enum class Kind { converted, complete, failed, stopped } kind = Kind::failed;
  std::string message;    ///< why a frame failed: the tool's words, then the system's
  std::int64_t bytes = 0; ///< the input's bytes converted
};

/// The temporary output of `output` for the process `pid` of `host`:
/// OUTPUT.partial-HOST-PID beside it. Where that name would pass the 255 bytes
/// (UTF-16 units on Windows) that a file's name may hold, the output's name in
/// it is cut, at a character's start, and ends in ~ and eight hex digits of a
/// hash of the whole name.
fs::path temporary_path(const fs::path& output, const std::string& host, std::int64_t pid);

/// What every frame of a run shares: read-only for the workers, but for the
/// count of bytes converted, which they add to.
struct JobContext {
  std::string host;            ///< this host's name, for its temporary files' names
  std::int64_t process_id = 0; ///< this process's, for the same
  bool redo = false;           ///< convert even frames with a complete output
  bool sync = false;           ///< write each output's data to the storage before its rename
  OutputFormat format;
  PackChunk pack_chunk = nullptr; ///< for the frames' order of bytes (--pix-fmt)
  std::atomic<std::int64_t>* bytes_converted = nullptr;
  int (*stop_requested)() noexcept = nullptr; ///< a signal's number, or 0 to go on
};

/// Converts one frame with the worker's own buffers.
Outcome convert_frame(const Frame& frame, const ChunkBuffers& buffers, const JobContext& context);

/// Why a frame was stopped: "stopped by signal N".
std::string stopped_by(int signal);

/// Removes the temporary output that this run is writing for `frame`: what a
/// run that leaves a worker stuck in the system does in the worker's place.
void remove_temporary(const Frame& frame, const JobContext& context);

/// Removes the temporary files that this host's runs left beside the frames'
/// outputs and that no process holds (a run holds a lock on each of its own
/// while it writes it, whatever its process id or PID namespace), found among
/// the names of the outputs' folders (FrameSet::output_folders); returns their
/// paths.
std::vector<fs::path>
remove_stale_temporaries(std::span<const Frame> frames, const std::string& host,
                         const std::map<fs::path, std::vector<NativeString>>& output_folders);

} // namespace bitrell::frames
