#include "cli/options.hpp"

#include "cli/format_options.hpp"
#include "cli/run_options.hpp"
#include "platform/exit_status.hpp"

namespace bitrell::frames {

namespace {

// What each exit status means, as --help says it.
struct ExitStatusSpec {
  ExitStatus status;
  std::string_view meaning; // --help's lines for it, separated by '\n'
};

const ExitStatusSpec statuses[] = {
    {ExitStatus::complete, "every frame named has a complete output"},
    {ExitStatus::incomplete, "some frame has not: it failed, it is still to be converted (with\n"
                             "-n), or a folder could not be searched"},
    {ExitStatus::usage, "a usage error: an unknown option, a file, folder or list that does\n"
                        "not exist, no frame named at all, an output that is a frame's input,\n"
                        "a joblog that cannot be opened"},
    {ExitStatus::stopped, "stopped by signal N (130 for Ctrl-C)"},
};

// Calls `visit` with each option of every table, in --help's order, until it
// returns true.
template <class Visit> void each_option(Visit visit) {
  for (const OptionSpec<Options>& option : run_options_before_format()) {
    if (visit(option)) {
      return;
    }
  }
  for (const OptionSpec<OutputFormat>& option : format_option_table()) {
    if (visit(option)) {
      return;
    }
  }
  for (const OptionSpec<Options>& option : run_options_after_format()) {
    if (visit(option)) {
      return;
    }
  }
}

// An option found in one of the tables.
class FoundOption {
public:
  FoundOption() = default;
  explicit FoundOption(const OptionSpec<Options>& run) : run_(&run) {}
  explicit FoundOption(const OptionSpec<OutputFormat>& format) : format_(&format) {}

  explicit operator bool() const { return run_ != nullptr || format_ != nullptr; }
  [[nodiscard]] std::string_view name() const { return run_ ? run_->name : format_->name; }
  [[nodiscard]] bool takes_value() const { return !(run_ ? run_->value : format_->value).empty(); }
  /// Whether its value comes only after '=', and may be left out.
  [[nodiscard]] bool value_optional() const {
    return run_ ? run_->value_optional() : format_->value_optional();
  }
  /// Sets the flag, or reads the value: what is wrong with it, or "". A value
  /// missing is an empty one, which each option that needs one refuses.
  std::string take(Options& options, const std::optional<fs::path>& value) const {
    return run_ ? take_into(*run_, options, value) : take_into(*format_, options.format, value);
  }

private:
  template <class Target>
  static std::string take_into(const OptionSpec<Target>& option, Target& target,
                               const std::optional<fs::path>& value) {
    if (option.flag != nullptr && (option.read == nullptr || !value)) {
      option.flag(target);
      return {};
    }
    return option.read(target, value.value_or(fs::path()));
  }

  const OptionSpec<Options>* run_ = nullptr;
  const OptionSpec<OutputFormat>* format_ = nullptr;
};

template <class Match> FoundOption find_option(Match match) {
  FoundOption found;
  each_option([&](const auto& option) {
    if (match(option)) {
      found = FoundOption(option);
    }
    return static_cast<bool>(found);
  });
  return found;
}

// Text indented under a column: the first line after `lead` (or below it, when
// it reaches the column), the others under it.
void add_indented(std::string& text, std::string lead, std::string_view lines, std::size_t column) {
  if (lead.size() + 2 > column) { // too long to share a line: the text goes below
    text += lead + '\n';
    lead.clear();
  }
  lead.resize(column, ' ');
  for (std::size_t at = 0; at <= lines.size();) {
    const std::size_t end = std::min(lines.find('\n', at), lines.size());
    text += lead;
    text += lines.substr(at, end - at);
    text += '\n';
    lead.assign(column, ' ');
    at = end + 1;
  }
}

} // namespace

std::string help_text() {
  std::string text = R"(Usage: bitrell-frames [OPTION]... [FRAME | FOLDER | PATTERN]...
   or: bitrell-frames --clip FILE [-o PATTERN] [OPTION]...
   or: bitrell-frames --stream FILE --size WIDTHxHEIGHT -o PATTERN [OPTION]...
   or: bitrell-frames --check [--frames RANGES] [PATTERN | FOLDER | FILE]...
   or: bitrell-frames --check --against [CONVERSION'S OPTIONS AND FRAMES]...
Converts many frames in one process, several at once: each NAME.rgba16 into
NAME.rgb10 beside it (NAME.RGBA16 into NAME.RGB10), or with --dpx into a 10-bit
DPX file, NAME.dpx, or under the folder given with -o; or with --clip, every
picture of a clip, which ffmpeg decodes (each once, in order); or with
--stream, a clip's frames from a pipe (ffmpeg -f rawvideo ... -). Frames whose
output is complete are skipped, so that a rerun converts exactly what is
missing: its length is the one the frame makes (of a DPX file, its 2048-byte
header and a word a pixel), and its record (an extended attribute) says it was
made from the frame as it is now (its size and modification time) with the same
--pix-fmt, --round, --size and --dpx, and of a DPX file, the same header but
for its creation time (every option of the header, the frame's number and time
code). Where the file system keeps no records, its modification time must be
the frame's (and a DPX file's header the run's), and --redo is needed after a
change of --round, of --pix-fmt's byte order or between --levels video and
video-as-is. Each output is written to
OUTPUT.partial-HOST-PID-..., locked, and renamed when whole, with its record
and its frame's modification time.

A FOLDER is searched for *.rgba16 in any case, subfolders and links included. A
PATTERN names a frame sequence: shot.%04d.rgba16 or shot.####.rgba16 (4 digits,
zero-padded); without --frames it runs from the first frame that exists to the
last, and each missing between them fails.

A delivery (--check) is checked by its headers alone: a line "FILE: PROBLEM"
for each problem, and the count, "N files checked: P problems in F files";
exit 0 when there are none. With an ASC MHL history (ascmhl/, as --manifest
leaves) in its folder or above, each file's hash is checked too; --check
--against checks the outputs of the conversion the rest of the command line
names, and compares each picture with the conversion of its source.

A clip (--clip) is read by ffprobe and decoded by ffmpeg, from the folder
--ffmpeg names or the PATH. Each output's record names the clip (its length
and time) and the frame's place in it: a rerun starts ffmpeg only at the frames
without a complete output, seeking to the first of each run of them, and a
frame that ffmpeg does not give fails by its output's name. The run says once,
on standard error, what it took from the clip (unless -q).

)";
  each_option([&](const auto& option) {
    std::string lead = option.letter != 0 ? std::string("  -") + option.letter + ", " : "      ";
    lead += "--";
    lead += option.name;
    if (!option.value.empty()) {
      lead += option.value_optional() ? "" : " ";
      lead += option.value;
    }
    std::string help(option.help);
    if (const auto at = help.find("{}"); at != std::string::npos && option.values != nullptr) {
      help.replace(at, 2, option.values());
    }
    add_indented(text, lead, help, 24);
    return false;
  });
  text += R"(
Each frame that fails is named on standard output as "failed: NAME: MESSAGE",
in the order frames finish, control characters in names written as \n, \t,
\r or \xHH (and a backslash as \\, but on Windows); the last line counts the
frames named: "N frames: C converted, A already complete, F failed", and
", S not started" when the run stopped before them.

Exit status:
)";
  for (const ExitStatusSpec& status : statuses) {
    const int code = exit_code(status.status);
    const std::string shown_code =
        status.status == ExitStatus::stopped ? std::to_string(code) + "+N" : std::to_string(code);
    add_indented(text, "  " + shown_code, status.meaning, 10);
  }
  return text;
}

std::string parse_options(const std::vector<fs::path>& args, Options& options) {
  bool only_names = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = path_bytes(args[i]);
    if (only_names || arg.size() < 2 || arg[0] != '-') {
      options.request.names.push_back(args[i]);
      continue;
    }
    if (arg == "--") {
      only_names = true;
      continue;
    }
    // The option and, for one that takes a value, its value: "--jobs=4",
    // "--jobs 4", "-j4", "-j 4"; flags together, "-nq", the last of them
    // perhaps with its value, "-nj4".
    std::vector<std::pair<FoundOption, std::optional<fs::path>>> found;
    if (arg.rfind("--", 0) == 0) {
      const auto equals = arg.find('=');
      const std::string_view name = std::string_view(arg).substr(2, equals - 2);
      const FoundOption option =
          find_option([&](const auto& candidate) { return candidate.name == name; });
      if (!option) {
        return "unknown option " + arg.substr(0, equals);
      }
      if (equals == std::string::npos) {
        found.emplace_back(option, std::nullopt);
      } else if (!option.takes_value()) {
        return "--" + std::string(option.name()) + " takes no value";
      } else {
        found.emplace_back(option, path_of(std::string_view(arg).substr(equals + 1)));
      }
    } else {
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const FoundOption option =
            find_option([&](const auto& candidate) { return candidate.letter == arg[at]; });
        if (!option) {
          return std::string("unknown option -") + arg[at];
        }
        if (option.takes_value() && at + 1 < arg.size()) {
          found.emplace_back(option, path_of(std::string_view(arg).substr(at + 1)));
          break;
        }
        found.emplace_back(option, std::nullopt);
      }
    }
    for (auto& [option, value] : found) {
      if (option.takes_value() && !option.value_optional() && !value) {
        value = i + 1 < args.size() ? args[++i] : fs::path();
      }
      if (std::string error = option.take(options, value); !error.empty()) {
        return error;
      }
    }
  }
  options.request.output_ending = options.format.dpx ? dpx_ending : output_ending;
  return {};
}

} // namespace bitrell::frames
