#pragma once

// A delivery's files as sequences, however they were named (a folder, files, a
// list): a sequence is the files of one folder with one name before the frame
// number and one ending, its frames numbered as a pattern's (numbered_file).
// Its gaps, the frames given twice, and the sequences named for the count.

#include "gather/frame.hpp"
#include "text/sequence.hpp"

#include <string>
#include <utility>
#include <vector>

namespace bitrell::frames {

/// A sequence: its folder and name before the number, and its ending.
using SequenceKey = std::pair<NativeString, NativeString>;

/// The sequence `file` is a frame of; files without a number share the empty key.
SequenceKey sequence_key(const fs::path& file);

/// Adds the files missing from each sequence among `files`: each number
/// between a sequence's first and last that no file has, as a frame of its own
/// (named with the width of the sequence's first file) before the sequence's
/// next file.
void add_gaps(std::vector<Frame>& files);

/// The files of one frame given twice among `files` (another width of digits,
/// another case of ending, a copy in another folder), by place: each after the
/// first names the first ("frame 1003 again: d/s.1003.dpx is it too"); "" for
/// the others.
std::vector<std::string> files_twice(const std::vector<Frame>& files);

/// A sequence's name as a pattern, its frame number's digits as printf's
/// ("d/s.%04d.dpx"), escaped as a path is shown.
std::string pattern_named(const FramePattern& pattern);

/// A range of frame numbers as shown: "1001-1008", or "1001" for one.
std::string range_named(std::int64_t first, std::int64_t last);

/// The sequences among `files` as the count names them where there are more
/// than one, or files without a frame number beside a sequence: "2 sequences
/// (d/a.%04d.dpx 1001-1006, d/b.%d.dpx 1-6) and 1 file without a frame
/// number"; "" otherwise.
std::string sequences_named(const std::vector<Frame>& files);

} // namespace bitrell::frames
