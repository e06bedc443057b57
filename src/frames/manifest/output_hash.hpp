#pragma once

// An output's hash for the run's manifest, taken from the bytes as they are
// written (no second read), and its entry once the output is whole.

#include "chunk_loop.hpp"
#include "manifest/content_hash.hpp"
#include "manifest/manifest.hpp"
#include "system_io.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace bitrell::frames {

/// The hash of an output to be written, when the run keeps a manifest of
/// `format` (--manifest), and what the chunk loop feeds it through.
std::optional<ContentHash> output_hash(const std::optional<HashFormat>& format);
WriteTap tap_of(std::optional<ContentHash>& hash);

/// The manifest's entry of `output`, of `bytes`, hashed by `hash` (spent); none
/// without a hash.
std::optional<ManifestEntry> listed_output(const fs::path& output, std::int64_t bytes,
                                           std::optional<ContentHash>& hash);

} // namespace bitrell::frames
