#pragma once

// One frame's conversion, by the rules users rely on: a complete output is kept;
// otherwise the frame is converted into a temporary output beside the output
// (temporary_output.hpp), which takes the frame's modification time and a
// record of what made it, and replaces the output only once whole; on any
// failure or stop it is removed, so that an existing output is never damaged.

#include "chunk_loop.hpp"
#include "file_conversion.hpp"
#include "gather/frame.hpp"
#include "manifest/manifest.hpp"
#include "media/output_format.hpp"
#include "media/timecode.hpp"
#include "pack_planes.hpp"
#include "platform/temporary_output.hpp"
#include "run/output_record.hpp"
#include "system_io.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace bitrell::frames {

/// The DPX frame position of a frame's output: its number in its sequence (by
/// --offset), else the number its name ends in (number_in_name), if any.
std::optional<std::int64_t> frame_position(const Frame& frame);

/// The lowest frame position of `frames`, if any has one: the first numbered
/// frame in frame order.
std::optional<std::int64_t> first_position(std::span<const Frame> frames);

/// Where a frame's DPX header places it in its clip: its frame position, and
/// the time code counted to it from the run's (--timecode), if it has both.
struct FramePlace {
  std::optional<std::int64_t> position;
  std::optional<Timecode> timecode;
};

/// A frame's place, worked out once for its turn.
FramePlace frame_place(const Frame& frame, const OutputFormat& format);

/// The header of `frame`'s DPX output at its `place`, which names `source_name`
/// as the image's source, made from a source last modified at `source_time`
/// (OutputFormat::created).
std::array<unsigned char, dpx_header_bytes>
frame_header(const Frame& frame, const FramePlace& place, const OutputFormat& format,
             std::string_view source_name, const std::optional<FileTime>& source_time);

/// The DPX header a conversion by `format` writes for `frame`, but for its
/// creation times, which follow the source.
std::array<unsigned char, dpx_header_bytes> conversion_header(const Frame& frame,
                                                              const OutputFormat& format);

/// Whether a frame's output is complete, and whether its record said so or,
/// without one, its time and header.
enum class Completeness { incomplete, recorded, unrecorded };

/// Whether `frame` has a complete output (of a clip's frame, `clip` says where
/// in the clip it is, and the frame's input is the clip).
Completeness has_complete_output(const Frame& frame, const OutputFormat& format,
                                 const ClipPlace* clip = nullptr);

struct Outcome {
  enum class Kind { converted, complete, failed, stopped } kind = Kind::failed;
  std::string message;     ///< why a frame failed: the tool's words, then the system's
  std::int64_t bytes = 0;  ///< the input's bytes converted
  std::string note;        ///< what a user should know of a converted frame's output
  bool unrecorded = false; ///< its output carries no record of what made it
  /// A converted frame's output as the run's manifest lists it (--manifest).
  std::optional<ManifestEntry> listed{};
};

/// What every frame of a run shares: read-only for the workers, but for the
/// count of bytes converted, which they add to.
struct JobContext {
  WriterIdentity writer; ///< this process, for its temporary outputs' names
  bool redo = false;     ///< convert even frames with a complete output
  bool sync = false;     ///< write each output's data to the storage before its rename
  OutputFormat format;
  PackChunk pack_chunk = nullptr;     ///< for the frames' order of bytes (--pix-fmt)
  PackPlanes pack_planes = nullptr;   ///< the same, for planar frames
  std::optional<HashFormat> manifest; ///< --manifest: each output hashed as it is written
  std::atomic<std::int64_t>* bytes_converted = nullptr;
  int (*stop_requested)() noexcept = nullptr; ///< a signal's number, or 0 to go on
};

/// A failed outcome for `refusal`: the tool's words without their line break,
/// then the system's reason.
Outcome outcome_of(const Refusal& refusal);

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

/// Writes a DPX header, which `hash` takes too (if there is one); whether it was
/// written whole.
bool write_dpx_header(File& out, std::span<const unsigned char> header,
                      std::optional<ContentHash>& hash);

/// The hash of an output to be written, when the run keeps a manifest, and
/// what the chunk loop feeds it through.
std::optional<ContentHash> output_hash(const JobContext& context);
WriteTap tap_of(std::optional<ContentHash>& hash);

/// The manifest's entry of `output`, of `bytes`, hashed by `hash` (spent); none
/// without a hash.
std::optional<ManifestEntry> listed_output(const fs::path& output, std::int64_t bytes,
                                           std::optional<ContentHash>& hash);

/// Converts one frame with the worker's own buffers.
Outcome convert_frame(const Frame& frame, const ChunkBuffers& buffers, const JobContext& context);

/// Why a frame was stopped: "stopped by signal N".
std::string stopped_by(int signal);

} // namespace bitrell::frames
