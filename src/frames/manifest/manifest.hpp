#pragma once

// --manifest: a new generation of a delivery's ASC MHL history (the folder
// ascmhl/ in the delivery's root; manifest_history reads it), a generation file
// for each run that wrote outputs
// (NNNN_ROOT_YYYY-MM-DD_HHMMSSZ.mhl: each output's path from the root, size,
// modification time and hash) and the chain file (ascmhl_chain.xml), which
// names every generation with its C4 id. A generation is written whole under
// another name and renamed, then the chain likewise, while the history's
// folder is locked, so that the tasks of a farm that end at once number their
// generations one after the other.

#include "manifest/content_hash.hpp"
#include "manifest/manifest_history.hpp"
#include "platform/temporary_output.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

namespace fs = std::filesystem;

/// An output as its generation lists it.
struct ManifestEntry {
  fs::path path;          ///< the output
  std::int64_t size = 0;  ///< its bytes
  FileTime modified;      ///< its modification time
  std::string hash;       ///< of its bytes as written, in the run's format
  double hashed_at = 0.0; ///< when it was hashed: seconds since 1970
};

/// What --manifest asks: the hash, and the delivery's root.
struct ManifestPlan {
  HashFormat format = HashFormat::xxh64;
  fs::path root;
};

/// The root of a delivery whose outputs are `outputs`: the deepest folder that
/// holds all of them, as they spell it ("." for names without a folder); from
/// "/" when some are absolute and some not.
fs::path common_folder(const std::vector<fs::path>& outputs);

/// `path` as a generation names it: from `root`, folders separated by '/';
/// nothing when it is not under the root.
std::optional<std::string> history_name(const fs::path& root, const fs::path& path);

/// "2027-01-03T18:30:00Z" (with `fraction`, six digits of the second after it).
std::string manifest_time(double seconds, bool fraction = false);

/// What writing a generation came to.
struct GenerationWritten {
  std::string error; ///< why no generation was written, or ""
  fs::path file;     ///< the generation written
  /// The outputs left out: their names cannot be XML text (not UTF-8, or a
  /// control character), or they lie outside the root.
  std::vector<fs::path> left_out;
  /// The outputs left out because the history's original of each, in the
  /// generation named, is of other bytes (written again after a change of
  /// options, or by --redo): a client's verification holds an output to its
  /// original, so listing it again would not make the history verify.
  struct Replaced {
    fs::path output;
    std::int64_t generation = 0;
    bool operator==(const Replaced&) const = default;
  };
  std::vector<Replaced> replaced;
};

/// Adds a generation of `entries` (none: nothing is written) to the history
/// of `plan.root`, created by `host` at `now` (seconds since 1970); its
/// temporaries are `writer`'s.
GenerationWritten write_generation(const ManifestPlan& plan,
                                   const std::vector<ManifestEntry>& entries,
                                   const std::string& host, double now,
                                   const WriterIdentity& writer);

} // namespace bitrell::frames
