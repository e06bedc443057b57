#pragma once

// One frame's conversion, by the rules users rely on: a complete output is kept;
// otherwise the frame is converted into a temporary output beside the output
// (temporary_output.hpp), which takes the frame's modification time and a
// record of what made it, and replaces the output only once whole; on any
// failure or stop it is removed, so that an existing output is never damaged.

#include "chunk_loop.hpp"
#include "dpx.hpp"
#include "file_conversion.hpp"
#include "frame_set.hpp"
#include "pack_planes.hpp"
#include "system_io.hpp"
#include "temporary_output.hpp"
#include "timecode.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace bitrell::frames {

/// --timecode: the time code of the frame numbered `frame`, from which every
/// numbered frame's is counted.
struct TimecodeOrigin {
  Timecode timecode;
  std::int64_t frame = 0;
};

/// What a run's outputs are, and what its frames must be.
struct OutputFormat {
  ByteOrder components = ByteOrder::big;  ///< --pix-fmt
  bool planar = false;                    ///< G, B and R planes (--pix-fmt gbrp16*); needs `size`
  Rounding rounding = Rounding::truncate; ///< --round
  std::optional<FrameSize> size;          ///< --size: every frame must have its bytes
  bool dpx = false;                       ///< each output a DPX file; needs `size`
  std::uint8_t transfer = 0;              ///< the DPX files' codes (0: user-defined)
  std::uint8_t colorimetry = 0;
  std::string created;                    ///< the DPX files' creation time (dpx_time)
  std::string creator;                    ///< "Bitrell VERSION"
  std::optional<std::string> source_name; ///< the DPX files' source name, if not each frame's
  std::optional<FrameRate> frame_rate;    ///< --frame-rate: the DPX files' frames a second
  std::optional<TimecodeOrigin> timecode; ///< --timecode; needs `frame_rate`

  /// The bytes of a frame of --size: 8 a pixel, or 6 for planar frames.
  [[nodiscard]] std::int64_t sized_frame_bytes() const noexcept {
    return planar ? size->frame_bytes() / 8 * 6 : size->frame_bytes();
  }
  /// Whether a frame of `frame_bytes` is of the size the run asks for, if any.
  [[nodiscard]] bool fits_size(std::int64_t frame_bytes) const noexcept {
    return !size || frame_bytes == sized_frame_bytes();
  }
  /// The packed words' bytes for a frame of `frame_bytes`: 4 a pixel.
  [[nodiscard]] std::int64_t words_bytes(std::int64_t frame_bytes) const noexcept {
    return planar ? frame_bytes / 6 * 4 : packed_bytes(frame_bytes);
  }
  /// What an output holds before the packed words: the DPX header, or nothing.
  [[nodiscard]] std::int64_t header_bytes() const noexcept {
    return dpx ? static_cast<std::int64_t>(dpx_header_bytes) : 0;
  }
  /// The output's length for a frame of `frame_bytes`.
  [[nodiscard]] std::int64_t output_bytes(std::int64_t frame_bytes) const noexcept {
    return header_bytes() + words_bytes(frame_bytes);
  }
  /// Why a frame of `frame_bytes` cannot be converted (the size is not that of
  /// --size), or an empty string.
  [[nodiscard]] std::string size_refusal(std::int64_t frame_bytes) const;
};

/// The DPX frame position of a frame's output: its number in its sequence (by
/// --offset), else the number its name ends in (number_in_name), if any.
std::optional<std::int64_t> frame_position(const Frame& frame);

/// Where a frame's DPX header places it in its clip: its frame position, and
/// the time code counted to it from the run's (--timecode), if it has both.
struct FramePlace {
  std::optional<std::int64_t> position;
  std::optional<Timecode> timecode;
};

/// A frame's place, worked out once for its turn.
FramePlace frame_place(const Frame& frame, const OutputFormat& format);

/// The record an output carries of what made it, short enough to be cheap to
/// read on every rerun: the record's version, the frame's length and exact
/// time (seconds, and nanoseconds past them), and what shapes its bytes: the
/// components' layout and order (be, le, gbrp16be, gbrp16le), "round" for
/// --round, --size, and --dpx
/// with its transfer and colorimetry codes, then what its header gives of the
/// frame's `place` and the clip, where it gives it: the frame position, the time
/// code and the frame rate:
/// "1 16588800 1797358143.123456789 be 1920x1080 dpx 6 6 1001 01:00:41:17 24000/1001".
std::string output_record(const PathInfo& frame, const OutputFormat& format,
                          const FramePlace& place = {});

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
  bool header_describes_format = true; ///< a DPX output's header agrees with the run
};

/// Whether `output` is a regular file of the length `frame` makes (the packed
/// words, and the DPX header), for a frame of the size the run asks for.
bool of_output_length(const PathInfo& frame, const PathInfo& output, const OutputFormat& format);

/// An output is complete when it is a regular file of the frame's output length
/// (the packed words, and the DPX header), for a frame of the size the run asks
/// for, and it was made from this frame by these options: its record says so
/// exactly; or, where it has no record (its file system keeps none, or an
/// earlier release made it), its time is the frame's as its file system stores
/// it and a DPX output's header names the run's size and codes. Each output is
/// given its frame's time when it is written, so a frame replaced since, even
/// by an older file of the same size, no longer matches it.
bool is_complete(const PathInfo& frame, const PathInfo& output, const OutputMarks& marks,
                 const OutputFormat& format, const FramePlace& place = {});

/// Whether the frame at `frame` has a complete output at `output`.
bool has_complete_output(const Frame& frame, const OutputFormat& format);

struct Outcome {
  enum class Kind { converted, complete, failed, stopped } kind = Kind::failed;
  std::string message;    ///< why a frame failed: the tool's words, then the system's
  std::int64_t bytes = 0; ///< the input's bytes converted
  std::string note;       ///< what a user should know of a converted frame's output
};

/// What every frame of a run shares: read-only for the workers, but for the
/// count of bytes converted, which they add to.
struct JobContext {
  Writer writer;     ///< this process, for its temporary outputs' names
  bool redo = false; ///< convert even frames with a complete output
  bool sync = false; ///< write each output's data to the storage before its rename
  OutputFormat format;
  PackChunk pack_chunk = nullptr;   ///< for the frames' order of bytes (--pix-fmt)
  PackPlanes pack_planes = nullptr; ///< the same, for planar frames
  std::atomic<std::int64_t>* bytes_converted = nullptr;
  int (*stop_requested)() noexcept = nullptr; ///< a signal's number, or 0 to go on
};

/// A failed outcome for `refusal`: the tool's words without their line break,
/// then the system's reason.
Outcome outcome_of(const Refusal& refusal);

/// Puts a whole temporary output in `output`'s place, its data written to the
/// storage first when `sync` asks: `converted`, or why it failed (the temporary
/// then removed).
Outcome put_in_place(TemporaryOutput& temporary, const fs::path& output, bool sync,
                     Outcome converted);

/// Writes the DPX header of `frame`'s output, at its `place`, which names
/// `source_name` as the image's source; whether it was written whole.
bool write_dpx_header(File& out, const Frame& frame, const FramePlace& place,
                      const OutputFormat& format, std::string_view source_name);

/// Converts one frame with the worker's own buffers.
Outcome convert_frame(const Frame& frame, const ChunkBuffers& buffers, const JobContext& context);

/// Why a frame was stopped: "stopped by signal N".
std::string stopped_by(int signal);

} // namespace bitrell::frames
