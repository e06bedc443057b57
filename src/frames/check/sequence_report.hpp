#pragma once

// One sequence's part of a check's report: a line that says what its files
// are, then its problems, each that a run of its files shares named once, with
// the run's range.

#include "check/dpx_check.hpp"
#include "gather/frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// A file of a sequence, as its check found it.
struct CheckedFile {
  fs::path path;
  bool opened = false; ///< there was a file to check
  /// Its header was read, so its problems are those of a header: a run of
  /// files that share one is not broken by files between whose header was not
  /// (a gap, a file cut short), nor theirs by a header.
  bool read = false;
  std::vector<FileProblem> problems;
};

/// The lines, each ending in a line break, of the files of one sequence, in
/// its order (each named by a frame number: numbered_file; of files
/// without one, each problem's line alone). With a `summary`
/// (SequenceCheck::summary), first "PATTERN RANGE: N files of SUMMARY"
/// ("d/s.%04d.dpx 1001-1008: 8 files of 1920x1080 ..."), N the files there
/// were. Then each problem, "PATH: WORDS", but where two or more files in a
/// row (among those read alike) have it alike (FileProblem::alike), once for
/// them: "PATTERN FIRST-LAST, N files: WORDS".
std::string sequence_report(const std::vector<CheckedFile>& files, const std::string& summary);

} // namespace bitrell::frames
