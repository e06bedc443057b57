#pragma once

// The one check that catches a wrong picture under a right header: a delivered
// output's words against the conversion of its source, byte for byte. A frame
// is converted by the chunk loop as for an output, its words going to the null
// device and, through the loop's tap, to the comparison; a clip's frames come
// from one decode of the clip from its start.

#include "chunk_loop.hpp"
#include "clip/clip_job.hpp"
#include "gather/frame.hpp"
#include "platform/child_process.hpp"
#include "run/frame_job.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// A delivered output's words from `start` (after its header), compared with
/// those given to it in turn; the first that differs is kept.
class PayloadComparison {
public:
  PayloadComparison(File& delivered, std::int64_t start) : delivered_(delivered), start_(start) {}

  /// Compares the next `length` bytes of words.
  void take(const unsigned char* data, std::size_t length) noexcept;
  /// take() as the chunk loop's tap.
  [[nodiscard]] WriteTap tap() noexcept;
  /// What differs, in words for the check's line (pixels counted along rows of
  /// `width` where it is known, else 0): nothing when all was the same.
  [[nodiscard]] std::optional<std::string> difference(std::int64_t width) const;

private:
  File& delivered_;
  std::int64_t start_;
  std::int64_t compared_ = 0;
  std::vector<unsigned char> buffer_;
  std::optional<std::int64_t> first_difference_; // from the file's start
  std::error_code read_error_;
};

/// The null device, opened for writing.
File open_null_output() noexcept;

/// Compares `frame`'s delivered output (frame.output) with the conversion of
/// the frame (its input) by the worker's buffers: its problem, or "" when its
/// words are the conversion's (or it has no output, which the check names).
std::string compare_frame(const Frame& frame, const ChunkBuffers& buffers,
                          const JobContext& context);

/// Compares the outputs of a clip's frames (job.frames, every one) with one
/// decode of the clip from its start, each picture converted: each one's
/// problem by its place ("" for none); `bytes` counts the decoded bytes read.
/// The decode shares nothing with a conversion's route: its k-th picture is
/// the clip's frame k, wherever a conversion's seeks and times placed them.
std::vector<std::string> compare_clip(const ClipJob& job, const JobContext& context,
                                      std::int64_t& bytes);

} // namespace bitrell::frames
