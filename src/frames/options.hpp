#pragma once

// The batch command's command line: what it asks for, and its help text.

#include "frame_set.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

struct Options {
  Request request;
  bool redo = false;
  bool dry_run = false;
  bool sync = false; ///< each output's data written to the storage before its rename
  int jobs = 0;      ///< frames at once; 0: the CPUs this process may use
  std::int64_t slice_index = 0;
  std::int64_t slices = 1;
  std::optional<fs::path> joblog;
  enum class Show { terminal, always, never } progress = Show::terminal;
  bool help = false;
  bool version = false;
};

/// Reads the arguments (the program's name left out) into `options`: options
/// in any order among the names, "--name=value", "--name value", "-j4", "-j 4",
/// flags together ("-nq"), and "--" before names that start with "-". Returns
/// what is wrong, or an empty string.
std::string parse_options(const std::vector<fs::path>& args, Options& options);

extern const char* const help_text;

} // namespace bitrell::frames
