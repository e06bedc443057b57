#include "manifest/output_hash.hpp"

#include "platform/host.hpp"

namespace bitrell::frames {

std::optional<ContentHash> output_hash(const std::optional<HashFormat>& format) {
  return format ? std::optional<ContentHash>(ContentHash(*format)) : std::nullopt;
}

WriteTap tap_of(std::optional<ContentHash>& hash) {
  return hash ? WriteTap{&ContentHash::take, &*hash} : WriteTap{};
}

std::optional<ManifestEntry> listed_output(const fs::path& output, std::int64_t bytes,
                                           std::optional<ContentHash>& hash) {
  if (!hash) {
    return std::nullopt;
  }
  ManifestEntry entry;
  entry.path = output;
  entry.size = bytes;
  entry.hash = hash->finish();
  entry.hashed_at = seconds_since_1970();
  return entry;
}

} // namespace bitrell::frames
