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

} // namespace bitrell::frames
