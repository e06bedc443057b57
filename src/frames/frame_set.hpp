#pragma once

// Which frames a batch converts, and where each output goes: frame files,
// folders searched for *.rgba16 (in any case), lists of paths and frame-sequence
// patterns, gathered into one list in path order, each frame once (by file, not
// by spelling), that any host slices the same way.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

namespace fs = std::filesystem;
using NativeString = fs::path::string_type;

inline constexpr std::string_view frame_ending = ".rgba16";
inline constexpr std::string_view output_ending = ".rgb10";

/// A frame-sequence pattern, as the field writes them: a frame number in printf
/// style (shot.%04d.rgba16, shot.%d.rgba16) or as hashes, one per digit
/// (shot.####.rgba16), in the file's name. A number is written with at least
/// `width` digits, padded with zeros.
struct FramePattern {
  NativeString head; ///< what comes before the number, folders included
  NativeString tail; ///< what comes after it
  int width = 1;

  [[nodiscard]] fs::path path(std::int64_t frame) const;
  /// The frame number that a file's name in the pattern's folder stands for.
  [[nodiscard]] std::optional<std::int64_t> match(const NativeString& name) const;
  [[nodiscard]] fs::path folder() const;
};

/// What parsing a pattern found: no pattern at all (a plain name), a pattern, or
/// a malformed one (error says why).
struct PatternParse {
  bool is_pattern = false;
  FramePattern pattern;
  std::string error;
};
PatternParse parse_pattern(const NativeString& text);

/// Frame numbers from a --frames text: "1001-1240", "1,3,10-20", "10-20x2",
/// in the order given; error says what is wrong, frames is then empty.
struct RangeParse {
  std::vector<std::int64_t> frames;
  std::string error;
};
RangeParse parse_ranges(std::string_view text);

/// Whether a file's name ends in .rgba16, in any case (.RGBA16, .Rgba16).
bool has_frame_ending(const NativeString& name);

/// The output's file name for a frame's: NAME.rgba16 gives NAME.rgb10 (and
/// NAME.RGBA16 gives NAME.RGB10), any other name gets .rgb10 added (frame.raw
/// gives frame.raw.rgb10).
fs::path output_file_name(const fs::path& frame_name);

/// `path` as a place under an output folder: without its root, "." and any
/// leading "..", so that it cannot leave the folder.
fs::path relative_under(const fs::path& path);

struct Frame {
  fs::path input;
  fs::path output;
  /// Why the frame fails without being tried: an earlier frame has the same
  /// output, or a sequence lacks it.
  std::string failure;
  /// The output's folder was listed and holds no such name: no need to look.
  bool output_absent = false;
};

/// What the user named.
struct Request {
  std::vector<fs::path> names; ///< frames, folders and patterns
  std::vector<fs::path> lists; ///< --from files; "-" is standard input
  bool null_separated = false; ///< lists are NUL-separated (-0)
  std::optional<std::string> frame_ranges;
  std::optional<fs::path> output; ///< -o: a folder, or a pattern when patterns are named
};

/// A folder that could not be searched, and the system's reason.
struct Unsearched {
  fs::path folder;
  std::string reason;
};

struct FrameSet {
  std::vector<Frame> frames;
  /// Things met that are not frames but are worth a word (a loop of links).
  std::vector<std::string> warnings;
  /// Folders that could not be searched: named as failed, they make the run fail.
  std::vector<Unsearched> unsearched;
  /// Some frame was found through a link (to it, or to a folder it is in).
  bool through_links = false;
  /// The names in each output folder, listed once for the whole set (a folder
  /// that is missing or could not be listed holds none here).
  std::map<fs::path, std::vector<NativeString>> output_folders;
};

/// Reads a list's paths: one per line, or NUL-separated; empty entries skipped.
std::vector<fs::path> list_paths(std::string_view content, bool null_separated);

/// Gathers the frames of a request. `read_list(name, content)` gives a list's
/// content (false when it cannot be read). Returns a usage error, or an empty
/// string once `set` holds the frames, sorted by input path, each file once;
/// an output that is a frame's input is a usage error.
using ListReader = bool (*)(const fs::path& name, std::string& content);
std::string gather(const Request& request, ListReader read_list, FrameSet& set);

/// The I-th of N contiguous, nearly equal slices of `count` frames: [first, last).
struct Slice {
  std::size_t first = 0;
  std::size_t last = 0;
};
Slice slice_of(std::size_t count, std::int64_t index, std::int64_t slices);

/// "I/N" with 0 <= I < N; false when the text is not such a pair.
bool parse_slice(std::string_view text, std::int64_t& index, std::int64_t& slices);

/// Where the file name starts in a path's text: after its last separator.
std::size_t name_start(const NativeString& path);

/// A path as bytes: UTF-8 on Windows. Raw: for lists (-n -0) and messages
/// before they are escaped.
std::string display(const fs::path& path);
/// Text as a line for people or the joblog shows it: control characters as
/// \n, \t, \r or \xHH, and, where a name can hold them (not on Windows, whose
/// names cannot, and whose paths are full of backslashes), backslashes as \\;
/// so that a name never breaks or forges a line.
std::string escape(std::string_view text);
/// A path, escaped.
std::string shown(const fs::path& path);
/// The path that `display` shows as these bytes: a name from a list or from
/// within an argument.
fs::path path_of(std::string_view bytes);

} // namespace bitrell::frames
