#pragma once

// What a run's outputs are: one record, filled by the option readers
// (format_options), settled once the frames are known, and read by everything
// that makes or judges an output: the header, the output's record, the rerun.

#include "media/dpx.hpp"
#include "pack.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace bitrell::frames {

struct OutputFormat {
  ByteOrder components = ByteOrder::big; ///< --pix-fmt
  bool planar = false;                   ///< G, B and R planes (--pix-fmt gbrp16*); needs `size`
  bool layout_named = false;             ///< --pix-fmt was given (a clip's run picks one otherwise)
  Rounding rounding = Rounding::truncate; ///< --round
  bool to_video = false;                  ///< --levels video: full range mapped to video range
  std::optional<FrameSize> size;          ///< --size: every frame must have its bytes
  bool dpx = false;                       ///< each output a DPX file; needs `size`
  DpxChoices header;                      ///< what the DPX files' headers say of the clip
  /// SOURCE_DATE_EPOCH as a DPX creation time: then every header's.
  std::optional<std::string> fixed_created;
  std::string run_created; ///< the run's start: the creation time of a source with none

  /// A DPX header's creation time for a source last modified at `source` (a
  /// frame's file, a stream's or a clip's), so that an output's bytes follow
  /// from its source and options alone: SOURCE_DATE_EPOCH's when set, else the
  /// source's, else (a pipe) the run's.
  [[nodiscard]] std::string created(const std::optional<FileTime>& source) const;

  /// How each component becomes its code: mapped to video range for
  /// --levels video (--round has nothing to add), else by --round.
  [[nodiscard]] Rounding coding() const noexcept { return to_video ? Rounding::video : rounding; }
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

/// What the run knows once its frames are found, which the format's defaults
/// are decided by.
struct RunStart {
  /// The first numbered frame of all those named (before any --slice), or the
  /// stream's first frame: where a time code without @N counts from.
  std::optional<std::int64_t> first_frame;
  /// The time the run starts, in seconds since 1970.
  std::int64_t now = 0;
  /// SOURCE_DATE_EPOCH, when set: every header's creation time.
  const char* source_date_epoch = nullptr;
};

/// Decides the defaults that only the run can: the frame a time code without
/// @N is of, and the creation times. A refusal (SOURCE_DATE_EPOCH is no time),
/// or an empty string.
std::string settle(OutputFormat& format, const RunStart& start);

} // namespace bitrell::frames
