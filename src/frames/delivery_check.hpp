#pragma once

// --check: a delivery's DPX files, each header one this tool vouches for, each
// file where its name puts it, and the sequence whole, alike from file to file
// and its time code running on by one frame. Only the headers are read.

#include "dpx.hpp"
#include "frame_set.hpp"
#include "options.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// What makes a DPX header one this tool cannot vouch for, of a file of
/// `file_bytes`: each problem's words, the first of them final where the rest
/// of the header cannot be trusted (`fatal`).
struct HeaderProblems {
  std::vector<std::string> problems;
  bool fatal = false;
};
HeaderProblems header_problems(const DpxFacts& facts, std::int64_t file_bytes);

/// The files of a sequence in turn: each compared with the first (size, rate,
/// transfer, colorimetry, source name) and where its name has a number, with
/// its frame position; its time code with the one before it, counted on by
/// their numbers at the first file's rate.
class SequenceCheck {
public:
  /// Adds the problems of the next file, its name's number `number`.
  void add(const DpxFacts& facts, std::optional<std::int64_t> number,
           std::vector<std::string>& problems);

private:
  struct Counted {
    Timecode timecode;
    std::int64_t number = 0;
  };
  std::optional<DpxFacts> first_;
  std::optional<FrameRate> rate_; // the first file's, where it counts a time code
  std::optional<Counted> last_;   // the time code before
};

/// Checks the delivery `options` names (its frames, read with `read_list`):
/// a line for each problem, then the count; the exit status.
int check_run(const Options& options, ListReader read_list);

} // namespace bitrell::frames
