#pragma once

// The batch command's command line: what it asks for, and its help text.

#include "cli/option_spec.hpp"
#include "gather/frame_set.hpp"
#include "manifest/content_hash.hpp"
#include "media/dpx_requirements.hpp"
#include "media/output_format.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

struct Options {
  Request request;
  bool redo = false;
  bool dry_run = false;
  bool check = false;   ///< --check: the frames named are a delivery of DPX files to check
  bool against = false; ///< --against: with --check, a conversion's outputs against their sources
  DpxRequirements requirements;       ///< --require: with --check, what a client asks of every file
  bool sync = false;                  ///< each output synced before it takes its name
  std::optional<HashFormat> manifest; ///< --manifest: the hash of the generation each run adds
  OutputFormat format;                ///< what the outputs are
  int jobs = 0;                       ///< frames at once; 0: the CPUs this process may use
  std::int64_t slice_index = 0;
  std::int64_t slices = 1;
  std::optional<fs::path> joblog;
  std::optional<fs::path> stream; ///< --stream: a clip's frames back to back ("-": standard input)
  std::optional<fs::path> clip;   ///< --clip: a clip that ffmpeg decodes
  std::optional<fs::path> ffmpeg; ///< --ffmpeg: the folder of ffmpeg and ffprobe
  std::optional<std::int64_t>
      start; ///< --start: a stream's or clip's first frame's number (default 1)
  enum class Show { terminal, always, never } progress = Show::terminal;
  bool help = false;
  bool version = false;
};

/// Reads the arguments (the program's name left out) into `options`: options
/// in any order among the names, "--name=value", "--name value", "-j4", "-j 4",
/// flags together ("-nq"), and "--" before names that start with "-". Returns
/// what is wrong with an option, or an empty string; what options ask of one
/// another is refuse_together's (option_rules) to say.
std::string parse_options(const std::vector<fs::path>& args, Options& options);

/// The text of --help, with every option and exit status.
std::string help_text();

} // namespace bitrell::frames
