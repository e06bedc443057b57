#pragma once

// What the manifest tests share: an output of one byte written in the scratch
// folder and its entry as a run lists it, and a folder whose generations the
// tests write and list.

#include "manifest/manifest.hpp"
#include "scratch_folder.hpp"
#include "text/path_text.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

/// A scratch folder that is a delivery's root, and its generations.
class ManifestFolder : public ScratchFolder {
protected:
  frames::ManifestEntry entry(const std::string& name, const std::string& hash) const {
    return one_byte_output(folder_, name, hash);
  }

  frames::GenerationWritten write(const std::vector<frames::ManifestEntry>& entries,
                                  double at = manifest_now) {
    return frames::write_generation({frames::HashFormat::xxh64, folder_}, entries, "node7", at,
                                    frames::WriterIdentity("node7", 4242, 1, 1));
  }

  std::vector<std::string> history_files() const {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(folder_ / "ascmhl")) {
      names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

} // namespace bitrell::testing
