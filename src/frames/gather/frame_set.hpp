#pragma once

// Which frames a batch converts, and where each output goes: frame files,
// folders searched for *.rgba16 (in any case), lists of paths and frame-sequence
// patterns, gathered into one list in path order, each frame once (by file, not
// by spelling), that any host slices the same way.

#include "gather/frame.hpp"
#include "text/path_text.hpp"
#include "text/sequence.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

inline constexpr std::string_view frame_ending = ".rgba16";
inline constexpr std::string_view output_ending = ".rgb10";
inline constexpr std::string_view dpx_ending = ".dpx"; ///< with --dpx

/// Whether a file's name ends in .rgba16 (or `ending`), in any case (.RGBA16, .Rgba16).
bool has_frame_ending(const NativeString& name, std::string_view ending = frame_ending);

/// The output's file name for a frame's: NAME.rgba16 gives NAME.rgb10 (and
/// NAME.RGBA16 gives NAME.RGB10), any other name gets .rgb10 added (frame.raw
/// gives frame.raw.rgb10); `ending` in the place of .rgb10 (.dpx gives NAME.dpx).
fs::path output_file_name(const fs::path& frame_name, std::string_view ending = output_ending);

/// `path` as a place under an output folder: without its root, "." and any
/// leading "..", so that it cannot leave the folder.
fs::path relative_under(const fs::path& path);

/// What the user named.
struct Request {
  std::vector<fs::path> names; ///< frames, folders and patterns
  std::vector<fs::path> lists; ///< --from files; "-" is standard input
  bool null_separated = false; ///< lists are NUL-separated (-0)
  std::optional<std::string> frame_ranges;
  std::int64_t offset = 0;        ///< --offset: added to a sequence frame's number for its output
  std::optional<fs::path> output; ///< -o: a folder, or a pattern when patterns are named
  std::string_view output_ending = frames::output_ending; ///< or dpx_ending
  std::string_view input_ending = frame_ending;           ///< what a folder's frames' names end in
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
  OutputFolders output_folders;
};

/// Reads a list's paths: one per line, or NUL-separated; empty entries skipped.
std::vector<fs::path> list_paths(std::string_view content, bool null_separated);

/// Gathers the frames of a request. `read_list(name, content)` gives a list's
/// content (false when it cannot be read). Returns a usage error, or an empty
/// string once `set` holds the frames, each file once, sorted by input path, but
/// for a sequence's frames, which come in the order of their numbers where the
/// pattern's text stands among the paths; an output that is a frame's input, and
/// an output's number below 0, are usage errors.
using ListReader = bool (*)(const fs::path& name, std::string& content);
std::string gather(const Request& request, ListReader read_list, FrameSet& set);

} // namespace bitrell::frames
