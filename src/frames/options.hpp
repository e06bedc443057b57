#pragma once

// The batch command's command line: what it asks for, and its help text.

#include "dpx.hpp"
#include "frame_set.hpp"
#include "pack.hpp"
#include "timecode.hpp"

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
  bool sync = false;             ///< each output's data written to the storage before its rename
  std::optional<FrameSize> size; ///< --size: every frame's
  ByteOrder components = ByteOrder::big;             ///< --pix-fmt
  bool planar = false;                               ///< --pix-fmt gbrp16le or gbrp16be
  Rounding rounding = Rounding::truncate;            ///< --round: the nearest 10-bit code
  bool dpx = false;                                  ///< outputs as DPX files
  std::optional<std::uint8_t> transfer, colorimetry; ///< the DPX files' codes
  std::optional<std::string> source_name;            ///< the DPX files' source image name
  std::optional<FrameRate> frame_rate;               ///< --frame-rate
  std::optional<Timecode> timecode;                  ///< --timecode TIMECODE[@N]
  std::optional<std::int64_t> timecode_frame;        ///< its N: the frame it is the time code of
  int jobs = 0; ///< frames at once; 0: the CPUs this process may use
  std::int64_t slice_index = 0;
  std::int64_t slices = 1;
  std::optional<fs::path> joblog;
  std::optional<fs::path> stream; ///< --stream: a clip's frames back to back ("-": standard input)
  std::optional<std::int64_t> start; ///< --start: the stream's first frame's number (default 1)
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

/// How a run ends, as its exit status says.
enum class ExitStatus : int {
  complete = 0,   ///< every frame named has a complete output
  incomplete = 1, ///< some frame has not, or a folder could not be searched
  usage = 2,      ///< the command line, or what it names, is wrong
  stopped = 128,  ///< stopped by a signal: 128 + its number
};

/// The exit status: `status`'s number, and a stop's signal added to it.
constexpr int exit_code(ExitStatus status, int signal = 0) noexcept {
  return static_cast<int>(status) + (status == ExitStatus::stopped ? signal : 0);
}

/// The text of --help, with every option and exit status.
std::string help_text();

} // namespace bitrell::frames
