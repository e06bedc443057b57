#include "manifest/run_manifest.hpp"

#include "text/path_text.hpp"

namespace bitrell::frames {

RunManifest::Told RunManifest::write(const std::string& host, double now) const {
  const GenerationWritten written = write_generation(plan_, listed_, host, now, writer_);
  Told told;
  for (const fs::path& output : written.left_out) {
    told.failed += "failed: " + escaped_path(output) +
                   ": left out of the manifest: its name is not text that XML can hold\n";
  }
  for (const auto& [output, generation] : written.replaced) {
    told.failed += "failed: " + escaped_path(output) +
                   ": written again with other bytes than the manifest history's generation " +
                   std::to_string(generation) +
                   " gives: left out of the manifest, as a client's verification holds it to "
                   "that generation\n";
  }
  const std::string history = escaped_path(plan_.root / history_folder);
  if (!written.replaced.empty()) {
    told.advice = "to start a new history of these outputs, move " + history +
                  " aside and run again with --redo --manifest\n";
  }
  if (!written.error.empty()) {
    told.failed +=
        "failed: " + history + ": no generation written: " + escape(written.error) + "\n";
  }
  told.whole = written.error.empty() && written.left_out.empty() && written.replaced.empty();
  return told;
}

} // namespace bitrell::frames
