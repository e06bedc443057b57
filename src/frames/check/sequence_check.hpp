#pragma once

// A delivery's sequence of DPX files: each alike with the first, in its place,
// its time code running on; and what the files are, said once.

#include "check/dpx_check.hpp"
#include "media/dpx.hpp"
#include "media/timecode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// The files of a sequence in turn: each compared with the first (size, byte
/// order, image offset, its elements' descriptors, bit depths and packings,
/// rate, transfer, colorimetry, source name: the same, or of the same pattern with
/// its last number as far on as the file's, as a sequence's frames are each
/// named by their own file) and where its name has a number, with
/// its frame position; its time code with the one before it, counted on by
/// their numbers at the first file's rate. A break is named once, where it
/// is: the file after one that did not run on may run on from it (the time
/// code broke there) or from the last file that did (the files between were
/// wrong).
class SequenceCheck {
public:
  /// Adds the problems of the next file, its name's number `number` (a frame
  /// number: from 0 to largest_frame).
  void add(const DpxFacts& facts, std::optional<std::int64_t> number,
           std::vector<FileProblem>& problems);

  /// What the files say, as a QC report lists it: the first file's picture
  /// (its size, each element's descriptor, depth and packing, its byte
  /// order), its rate, and the first and the last file's time code:
  /// "1920x1080 RGB 10-bit filled (method A), big-endian, 24 fps, time code
  /// 01:00:00:00 to 01:00:00:23"; "" before a file.
  [[nodiscard]] std::string summary() const;

private:
  // The problem of a frame position other than its name's number.
  static void check_position(const DpxFacts& facts, std::optional<std::int64_t> number,
                             std::vector<FileProblem>& problems);
  // What differs from the first file.
  void compare_with_first(const DpxFacts& facts, std::optional<std::int64_t> number,
                          std::vector<FileProblem>& problems) const;
  // Whether the time code runs on from the file before.
  void check_time_code(const DpxFacts& facts, std::optional<std::int64_t> number,
                       std::vector<FileProblem>& problems);

  struct Counted {
    Timecode timecode;
    std::int64_t number = 0;
  };
  std::optional<DpxFacts> first_;
  std::optional<std::int64_t> first_number_; // its name's number
  std::optional<FrameRate> rate_;            // the first file's, where it counts a time code
  std::optional<Counted> last_;              // the time code before
  // The last time code that ran on, where the one before did not: the next
  // file may run on from either (a break, or wrong files between).
  std::optional<Counted> before_break_;
  std::optional<std::uint32_t> last_time_code_; // the last file's
  std::int64_t files_ = 0;
};

} // namespace bitrell::frames
