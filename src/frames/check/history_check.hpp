#pragma once

// A delivery held to its manifest history: the history above its files, each
// file's hash against its original's, and the files the history lists that
// the delivery has lost.

#include "gather/frame.hpp"
#include "manifest/manifest_history.hpp"

#include "system_io.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace bitrell::frames {

/// The manifest history of the delivery `files`, if it has one: in the folder
/// that holds every file, or the nearest above it.
std::optional<History> history_of(const std::vector<Frame>& files);

/// What the history says of the file at `path`, whose first bytes are `start`
/// and whose rest `file` holds (read from where it stands): nothing when its
/// hash is its original's, which a client's verification holds it to whatever
/// later generations say; else the problem ("not in the manifest history",
/// "xxh64 H, but the manifest history's generation N gives G", a failed read).
std::optional<std::string> against_history(const History& history, const fs::path& path, File& file,
                                           std::span<const unsigned char> start);

/// The files the history lists that are gone and that are not among `files`
/// (whose own check names a missing one): each with the latest generation that
/// lists it. A name that leads out of the history's root ("../x", "/x", on
/// Windows "C:x" too) is not looked for.
std::vector<std::pair<fs::path, std::int64_t>> listed_but_missing(const History& history,
                                                                  const std::vector<Frame>& files);

} // namespace bitrell::frames
