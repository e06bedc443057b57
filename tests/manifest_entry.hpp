#pragma once

// An output of one byte for the manifest tests, written in the scratch folder,
// and its entry as a run lists it.

#include "manifest/manifest.hpp"
#include "text/path_text.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace bitrell::testing {

/// 2027-01-03T18:00:00.25Z: when the tests' generations are written.
inline constexpr double manifest_now = 1798999200.25;

/// `name` under `folder`, made of one byte, and its entry hashed as `hash`.
inline frames::ManifestEntry one_byte_output(const std::filesystem::path& folder,
                                             const std::string& name, const std::string& hash) {
  frames::ManifestEntry made;
  made.path = folder / frames::path_of(name);
  std::filesystem::create_directories(made.path.parent_path());
  std::ofstream(made.path, std::ios::binary) << "x";
  made.size = 1;
  made.modified = {1798999000, 0};
  made.hash = hash;
  made.hashed_at = manifest_now;
  return made;
}

} // namespace bitrell::testing
