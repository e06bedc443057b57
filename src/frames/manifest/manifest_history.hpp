#pragma once

// A delivery's ASC MHL history as it lies in its folder, ascmhl/: its
// generation files found and numbered, its chain file read, and each file's
// original hash (what a client's verification holds it to) with the latest
// generation that lists it; read back whole for --check, each generation held
// to the C4 id its chain gives it. What the history folder holds comes with a
// delivery from outside: it is read as text, each file up to a size, and no
// path it names is opened (--check only asks whether a file it lists exists
// under the delivery's root).

#include "system_io.hpp"
#include "text/xml_text.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bitrell::frames {

namespace fs = std::filesystem;

/// The history's folder in a delivery's root, and its chain file there.
inline constexpr const char* history_folder = "ascmhl";
inline constexpr const char* chain_name = "ascmhl_chain.xml";
/// What a generation file's name ends in.
inline constexpr const char* generation_ending = ".mhl";

/// `path` made absolute (where the system can tell the current folder) and normal.
fs::path normal_absolute(const fs::path& path);

/// The generation's number in a file name "0012_root_....mhl", if it is one.
std::optional<std::int64_t> generation_number(const std::string& name);

/// The generations in a history's folder, by number.
std::map<std::int64_t, fs::path> generations_in(const fs::path& folder);

/// The most a history's file (a generation, the chain) may hold: a generation
/// of a million outputs is some 400 MB. One larger is not read, so that a
/// delivery from outside cannot make a check or a run hold what it likes.
inline constexpr std::int64_t largest_history_file = std::int64_t{1} << 30;

/// What reading a history's file came to: its whole text, or why there is none.
struct HistoryFile {
  std::optional<std::string> text;
  bool too_large = false; ///< it holds more than largest_history_file bytes
};

/// A history's file read whole, if it is a file that can be read and holds
/// no more than largest_history_file bytes (no more than that many are read).
HistoryFile read_history_file(const fs::path& path);

/// What a history's file larger than largest_history_file is named with.
std::string too_large_for_history();

/// A generation as the chain names it.
struct ChainLink {
  std::string number; ///< sequencenr, as written
  std::string path;   ///< the generation's name, in the history's folder
  std::string c4;
};

/// The chain file's generations, or nothing when it is no ASC MHL chain.
std::optional<std::vector<ChainLink>> parse_chain(const std::string& text);

/// A file as a history knows it: the hash a client verifies it against, its
/// original (the first entry whose action is "original", from the first
/// generation on: later entries of other bytes do not change what it must
/// be), and the latest generation that lists it.
struct KnownHash {
  std::string format; ///< "xxh64", "md5", ...; empty: listed, but with no original
  std::string hash;
  std::int64_t generation = 0;  ///< the original's
  std::int64_t last_listed = 0; ///< the latest generation that lists the file
};

/// Adds what generation `number` (`list`, its root element) says to `files`,
/// by each file's path in it; the generations are taken in their order.
void take_hashes(const XmlElement& list, std::int64_t number,
                 std::map<std::string, KnownHash>& files);

/// A history as read back.
struct History {
  fs::path root;
  std::map<std::string, KnownHash> files; ///< every file a generation lists, by history_name
  /// Each generation or chain that cannot be trusted: its path and why.
  std::vector<std::pair<fs::path, std::string>> problems;
};

/// The nearest folder, from `folder` up, that holds a history; nothing when none does.
std::optional<fs::path> history_root(const fs::path& folder);

/// Reads the history of `root`: its chain, every generation it names (each
/// checked against its C4 id there), and the files they list.
History read_history(const fs::path& root);

} // namespace bitrell::frames
