#pragma once

// The generation a run adds to its outputs' history (--manifest): each output
// converted listed as it is reported, the generation written once at the run's
// end, and what the user must be told of what it left out.

#include "manifest/manifest.hpp"
#include "platform/temporary_output.hpp"

#include <string>
#include <vector>

namespace bitrell::frames {

class RunManifest {
public:
  /// A generation of `plan`'s history, its temporaries `writer`'s.
  RunManifest(ManifestPlan plan, WriterIdentity writer)
      : plan_(std::move(plan)), writer_(std::move(writer)) {}

  void list(ManifestEntry entry) { listed_.push_back(std::move(entry)); }

  /// What writing the generation came to, in the words the run says it.
  struct Told {
    std::string failed; ///< "failed: ..." lines, for standard output
    std::string advice; ///< what to do about them, for standard error ("" for none)
    bool whole = true;  ///< every output listed is in the generation
  };
  /// Writes the generation of the outputs listed, created by `host` at `now`
  /// (seconds since 1970).
  Told write(const std::string& host, double now) const;

private:
  ManifestPlan plan_;
  WriterIdentity writer_;
  std::vector<ManifestEntry> listed_;
};

} // namespace bitrell::frames
