#include "options.hpp"

#include "format_options.hpp"
#include "whole_number.hpp"

namespace bitrell::frames {

namespace {

std::string read_output(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "-o needs a folder";
  }
  options.request.output = value;
  return {};
}

std::string add_list(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--from needs a file (- for standard input)";
  }
  options.request.lists.push_back(value);
  return {};
}

std::string read_ranges(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--frames needs ranges such as 1001-1240";
  }
  options.request.frame_ranges = path_bytes(value);
  return {};
}

std::string read_offset(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  const bool negative = !text.empty() && text[0] == '-';
  std::int64_t offset = 0;
  if (!whole_number(std::string_view(text).substr(negative ? 1 : 0), offset, 0, largest_frame)) {
    return "--offset takes a whole number of at most 15 digits, with - to take away: " +
           escape(text);
  }
  options.request.offset = negative ? -offset : offset;
  return {};
}

std::string read_stream(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--stream needs a file (- for standard input)";
  }
  options.stream = value;
  return {};
}

std::string read_clip(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--clip needs a clip";
  }
  options.clip = value;
  return {};
}

std::string read_ffmpeg(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--ffmpeg needs the folder of ffmpeg and ffprobe";
  }
  options.ffmpeg = value;
  return {};
}

std::string read_start(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  std::int64_t start = 0;
  if (!whole_number(text, start, 0, largest_frame)) {
    return "--start takes a whole number from 0, of at most 15 digits: " + escape(text);
  }
  options.start = start;
  return {};
}

std::string read_jobs(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  std::int64_t jobs = 0;
  if (!whole_number(text, jobs, 1, 4096)) {
    return "-j needs a number of frames at once, from 1 to 4096: " + text;
  }
  options.jobs = static_cast<int>(jobs);
  return {};
}

std::string read_slice(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  if (!parse_slice(text, options.slice_index, options.slices)) {
    return "--slice needs I/N, with I from 0 to N-1: " + text;
  }
  return {};
}

std::string read_joblog(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--joblog needs a file";
  }
  options.joblog = value;
  return {};
}

// The run's options before the format's (format_options), in the order --help
// lists them: letter (0 for none), name, value (empty for a flag), help lines,
// and what it reads, or sets as a flag. An option that takes a value refuses an
// empty one, which is what it gets when its value is missing.
const OptionSpec<Options> before_format[] = {
    {'o', "output", "FOLDER",
     "write each output under FOLDER, at the frame's path\n"
     "relative to the folder, list or pattern it came from;\n"
     "for PATTERNs FOLDER may be a pattern itself\n"
     "(out/shot.%04d.rgb10)",
     read_output},
    {0, "from", "FILE",
     "convert the frames listed in FILE, one path a line\n"
     "(- reads standard input); may be given more than once",
     add_list},
    {'0', "null", "", "lists and the output of -n are NUL-separated", nullptr,
     [](Options& options) { options.request.null_separated = true; }},
    {0, "frames", "RANGES",
     "the frames of each PATTERN: 1001-1240, 1,3,10-20,\n"
     "10-20x2",
     read_ranges},
    {0, "offset", "K",
     "add K (negative to take away) to each PATTERN frame's\n"
     "number for its output: its name with an output pattern,\n"
     "and its DPX frame position",
     read_offset},
    {0, "stream", "FILE",
     "convert the frames of FILE (- reads standard input), a\n"
     "clip's raw frames back to back as ffmpeg -f rawvideo\n"
     "writes them, to the outputs that -o PATTERN numbers;\n"
     "needs --size, and replaces outputs that exist",
     read_stream},
    {0, "clip", "FILE",
     "convert every picture of FILE's first video stream, a\n"
     "clip that ffmpeg decodes; its size, rate, time code\n"
     "and name are the defaults of --size, --frame-rate,\n"
     "--timecode and --source-name; with --dpx and no -o the\n"
     "outputs are NAME.%04d.dpx beside it. --frames and\n"
     "--slice take part of it, by the outputs' numbers",
     read_clip},
    {0, "ffmpeg", "FOLDER",
     "where ffmpeg and ffprobe are, for --clip (default:\n"
     "the PATH)",
     read_ffmpeg},
    {0, "start", "N",
     "the number of the stream's or clip's first frame\n"
     "(default 1)",
     read_start},
    {0, "check", "",
     "check the DPX files named (patterns, folders, files,\n"
     "--from) as a delivery, converting nothing: each header\n"
     "one this tool writes, each frame position its name's,\n"
     "no gap, no stray outside --frames, every file alike and\n"
     "the time code running on; a line for each problem",
     nullptr, [](Options& options) { options.check = true; }},
    {0, "redo", "", "convert every frame, even those with a complete output", nullptr,
     [](Options& options) { options.redo = true; }},
    {'n', "dry-run", "",
     "list the frames without a complete output (with --redo,\n"
     "every frame), convert nothing; exit 0 only when there\n"
     "are none",
     nullptr, [](Options& options) { options.dry_run = true; }},
    {'j', "jobs", "N",
     "convert N frames at once (default: the CPUs this process\n"
     "may run on; never more than 8 a CPU, nor more than the\n"
     "frames)",
     read_jobs},
    {0, "slice", "I/N",
     "convert only the I-th of N contiguous slices of the\n"
     "frames (I from 0), as a task of a job array",
     read_slice},
    {0, "joblog", "FILE", "add a tab-separated line to FILE for each frame tried", read_joblog},
};

// The options after the format's (format_options), in --help's order.
const OptionSpec<Options> after_format[] = {
    {0, "sync", "",
     "write each output's data to the storage before its\n"
     "rename, so that a power cut cannot leave a whole-length\n"
     "output of wrong bytes",
     nullptr, [](Options& options) { options.sync = true; }},
    {0, "progress", "",
     "show the progress line even when standard error is not\n"
     "a terminal",
     nullptr, [](Options& options) { options.progress = Options::Show::always; }},
    {'q', "quiet", "", "never show the progress line", nullptr,
     [](Options& options) { options.progress = Options::Show::never; }},
    {'h', "help", "", "show this help and exit", nullptr,
     [](Options& options) { options.help = true; }},
    {0, "version", "", "show the version and exit", nullptr,
     [](Options& options) { options.version = true; }},
};

// What each exit status means, as --help says it.
struct ExitStatusSpec {
  ExitStatus status;
  std::string_view meaning; // --help's lines for it, separated by '\n'
};

// --help prints these in the order they stand here. The line breaks within a meaning are written
// by hand, since add_indented splits at '\n' but never wraps.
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
  for (const OptionSpec<Options>& option : before_format) {
    if (visit(option)) {
      return;
    }
  }
  for (const OptionSpec<OutputFormat>& option : format_option_table()) {
    if (visit(option)) {
      return;
    }
  }
  for (const OptionSpec<Options>& option : after_format) {
    if (visit(option)) {
      return;
    }
  }
}

// An option found in one of the tables.
class FoundOption {
public:
  // Holds neither pointer, which is how a failed search is told. Test for it before calling any
  // other method: name, takes_value and take go to `format_` when `run_` is null, and would then
  // follow a null pointer.
  FoundOption() = default;
  explicit FoundOption(const OptionSpec<Options>& run) : run_(&run) {}
  explicit FoundOption(const OptionSpec<OutputFormat>& format) : format_(&format) {}

  explicit operator bool() const { return run_ != nullptr || format_ != nullptr; }
  [[nodiscard]] std::string_view name() const { return run_ ? run_->name : format_->name; }
  [[nodiscard]] bool takes_value() const { return !(run_ ? run_->value : format_->value).empty(); }
  /// Sets the flag, or reads the value: what is wrong with it, or "".
  std::string take(Options& options, const fs::path& value) const {
    // A format option writes to `options.format`, not to a record of its own, so both kinds end up
    // in the one Options.
    return run_ ? take_into(*run_, options, value) : take_into(*format_, options.format, value);
  }

private:
  template <class Target>
  static std::string take_into(const OptionSpec<Target>& option, Target& target,
                               const fs::path& value) {
    // The flag is tried first and the value ignored; a table entry without a flag must therefore
    // have `read` set.
    if (option.flag != nullptr) {
      option.flag(target);
      return {};
    }
    return option.read(target, value);
  }

  // At most one of the two is set. They point at the table's own entry, so the tables must outlive
  // the search that found it.
  const OptionSpec<Options>* run_ = nullptr;
  const OptionSpec<OutputFormat>* format_ = nullptr;
};

template <class Match> FoundOption find_option(Match match) {
  FoundOption found;
  // The return value ends the walk at the first match, so an earlier entry wins over a later one
  // with the same letter or name.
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
  // Two spaces at least part the lead from its text: at column 24, a lead of 22 characters shares
  // the line and one of 23 gets its own.
  if (lead.size() + 2 > column) { // too long to share a line: the text goes below
    text += lead + '\n';
    lead.clear();
  }
  lead.resize(column, ' ');
  // The `<=` lets an empty text still write its lead. When no '\n' is left, `end` is the text's
  // size, and the step past it ends the loop.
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
change of --round or of --pix-fmt's byte order. Each output is written to
OUTPUT.partial-HOST-PID-..., locked, and renamed when whole, with its record
and its frame's modification time.

A FOLDER is searched for *.rgba16 in any case, subfolders and links included. A
PATTERN names a frame sequence: shot.%04d.rgba16 or shot.####.rgba16 (4 digits,
zero-padded); without --frames it runs from the first frame that exists to the
last, and each missing between them fails.

A delivery (--check) is checked by its headers alone: a line "FILE: PROBLEM"
for each problem, and the count, "N files checked: P problems in F files";
exit 0 when there are none.

A clip (--clip) is read by ffprobe and decoded by ffmpeg, from the folder
--ffmpeg names or the PATH. Each output's record names the clip (its length
and time) and the frame's place in it: a rerun starts ffmpeg only at the frames
without a complete output, seeking to the first of each run of them, and a
frame that ffmpeg does not give fails by its output's name. The run says once,
on standard error, what it took from the clip (unless -q).

)";
  each_option([&](const auto& option) {
    // Six spaces take the place of "  -j, ", so that the long names line up whether or not there
    // is a letter.
    std::string lead = option.letter != 0 ? std::string("  -") + option.letter + ", " : "      ";
    lead += "--";
    lead += option.name;
    if (!option.value.empty()) {
      lead += ' ';
      lead += option.value;
    }
    std::string help(option.help);
    // Only the first "{}" is filled in; help without a `values` function is shown as written.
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
    // The stopped status is shown as its code without a signal followed by "+N", since the real
    // one depends on the signal.
    const std::string shown_code =
        status.status == ExitStatus::stopped ? std::to_string(code) + "+N" : std::to_string(code);
    add_indented(text, "  " + shown_code, status.meaning, 10);
  }
  return text;
}

// Returns the first thing wrong, or an empty string. Options taken before a refusal stay set, so
// `options` should not be used after one.
std::string parse_options(const std::vector<fs::path>& args, Options& options) {
  bool only_names = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = path_bytes(args[i]);
    // A lone "-" or an empty argument counts as a name, as does everything after "--". The name is
    // kept as the original path; the bytes in `arg` serve only to recognise options.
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
      // For "--jobs=4" `equals` is 6, giving the 4 characters "jobs". Without a '=', npos - 2 is
      // still longer than any argument, so the name runs to the end.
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
        // In "-nj4", n is a flag and the loop goes on; j takes a value and has "4" after it, so
        // the rest is its value and not more letters. In "-nj" nothing follows, and the value is
        // left to the next argument.
        if (option.takes_value() && at + 1 < arg.size()) {
          found.emplace_back(option, path_of(std::string_view(arg).substr(at + 1)));
          break;
        }
        found.emplace_back(option, std::nullopt);
      }
    }
    // Applied only after the whole argument was looked up: an unknown letter in a group refuses it
    // before its earlier flags are set.
    for (auto& [option, value] : found) {
      // A value missing at the end is an empty one, which each option refuses.
      if (option.takes_value() && !value && i + 1 < args.size()) {
        // The next argument is taken whatever it begins with, even '-', and stepping `i` keeps it
        // from being read again as a name or option. "--jobs=" does not come here: its value is
        // present, though empty.
        value = args[++i];
      }
      if (std::string error = option.take(options, value.value_or(fs::path())); !error.empty()) {
        return error;
      }
    }
  }
  // Waits for the end of the loop because --dpx may come after the names it affects.
  options.request.output_ending = options.format.dpx ? dpx_ending : output_ending;
  return {};
}

} // namespace bitrell::frames
