#pragma once

// The batch command's command line: what it asks for, and its help text.

#include "dpx.hpp"
#include "frame_set.hpp"
#include "pack.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

struct Options {
  Request request;
  bool redo = false;
  bool dry_run = false;
  bool sync = false;             ///< each output's data written to the storage before its rename
  std::optional<FrameSize> size; ///< --size: every frame's
  ByteOrder components = ByteOrder::big;             ///< --pix-fmt
  bool dpx = false;                                  ///< outputs as DPX files
  std::optional<std::uint8_t> transfer, colorimetry; ///< the DPX files' codes
  int jobs = 0; ///< frames at once; 0: the CPUs this process may use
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

/// One option of the command line, as the parser reads it and --help shows it.
struct OptionSpec {
  char letter = 0;        ///< the short form's letter, 0 when there is none
  std::string_view name;  ///< the long form's name, without "--"
  std::string_view value; ///< what it takes ("FILE"), empty for a flag
  std::string_view help;  ///< --help's lines for it, separated by '\n'
  std::string (*set)(Options&, const fs::path& value) = nullptr; ///< what is wrong, or ""
  void (*flag)(Options&) = nullptr; ///< what a flag sets, instead of set
};

/// What an exit status means.
struct ExitStatusSpec {
  std::string_view code;    ///< "0", "128+N"
  std::string_view meaning; ///< --help's lines for it, separated by '\n'
};

/// Every option, in the order --help lists them.
std::span<const OptionSpec> option_table() noexcept;
/// Every exit status the command can end with.
std::span<const ExitStatusSpec> exit_statuses() noexcept;

/// The text of --help, with every option and exit status.
std::string help_text();

} // namespace bitrell::frames
