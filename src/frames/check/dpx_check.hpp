#pragma once

// The rules of a delivery's DPX files: a header the DPX standard allows, this
// tool's own format, a header against its conversion's, and a sequence whose
// files are alike, each in its place, its time code running on.

#include "media/dpx.hpp"
#include "media/timecode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// A problem of one file: its words, and where a run of a sequence's files
/// has it alike, the words that name it once for them all ("" where they are
/// `text` itself).
struct FileProblem {
  std::string text;
  std::string shared;
  /// What names the problem alike in the files that share it.
  [[nodiscard]] const std::string& alike() const noexcept { return shared.empty() ? text : shared; }
};

/// What is wrong with a DPX file of `file_bytes` (a file's length, from 0)
/// whose header states `facts`, by SMPTE 268M's rules, whoever made it (either
/// byte order, any image offset, up to eight elements of 8, 10, 12 or 16 bits,
/// packed or filled): its size against the header's and against what each
/// element needs at its offset, with its padding; an encoding, descriptor or
/// depth this check does not read. Each problem's words. Of a file that is no
/// DPX file (another magic number), that alone: the rest means nothing.
std::vector<std::string> dpx_problems(const DpxFacts& facts, std::int64_t file_bytes);

/// What a file this tool's conversion writes has and `facts` has not:
/// big-endian, its image data at 2048, one element of RGB, 10 bits filled
/// (method A), no encoding, and exactly the picture's words after the header.
/// For --check --against, where the delivery's maker is known.
std::vector<std::string> own_format_problems(const DpxFacts& facts, std::int64_t file_bytes);

/// How a delivered file's header differs from the one its conversion writes
/// (`conversion`), in each field a command line sets: transfer, colorimetry,
/// reference codes (--levels), source name, frame rate, time code, user bits,
/// and the text fields (the creator where `creator_chosen`, as the default
/// names the tool's version): each difference's words; a time code's, where
/// both read at the conversion's rate, alike for the files it is as many frames
/// off ("time code 1 frame before the conversion's").
std::vector<FileProblem> conversion_differences(const DpxFacts& found, const DpxFacts& conversion,
                                                bool creator_chosen);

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
