#pragma once

// --check: a delivery's DPX files, each header one the DPX standard allows
// (whoever made it) and what --against or --require hold it to besides, each
// file where its name puts it, and each sequence whole, alike from file to file
// and its time code running on by one frame; each sequence's report says first
// what its files are. Only the headers are read, but with a manifest history,
// where each file is read whole and held to its original hash, and the files
// the history lists are looked for.

#include "check/dpx_check.hpp"
#include "cli/options.hpp"
#include "gather/frame_set.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// Checks the delivery `options` names (its frames, read with `read_list`):
/// a line for each problem, then the count; the exit status.
int check_run(const Options& options, ListReader read_list);

/// What a check adds to its files' own problems.
struct CheckExtras {
  bool dpx = true;                    ///< the files are DPX files (else words alone)
  std::vector<Unsearched> unsearched; ///< folders that could not be searched
  std::vector<fs::path> strays;       ///< files beside the delivery that it must not hold
  /// Each file's problem with its picture (--against), by its place: "" for none.
  std::vector<std::string> payload;
  /// Each file that is another of a frame given already, by its place: "" for none.
  std::vector<std::string> twice;
  std::int64_t bytes_read = 0; ///< for the progress line: what the comparison read
  /// With --against, of DPX files: each file's header as its conversion writes
  /// it, by its place, which the file's is held to.
  std::vector<DpxFacts> conversion;
  bool creator_chosen = false; ///< the conversion names the header's creator
};

/// Checks `files` (each Frame's input is a file of the delivery, its number its
/// frame position): a line for each problem, a line for each of `extras`', the
/// count; the exit status. With a manifest history above them, each file's
/// hash too.
int check_files(std::vector<Frame>& files, const CheckExtras& extras, const Options& options);

} // namespace bitrell::frames
