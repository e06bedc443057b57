#include "options.hpp"

#include "dpx_options.hpp"
#include "option_rules.hpp"
#include "whole_number.hpp"

namespace bitrell::frames {

namespace {

std::string set_output(Options& options, const fs::path& value) {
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

std::string set_ranges(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--frames needs ranges such as 1001-1240";
  }
  options.request.frame_ranges = path_bytes(value);
  return {};
}

std::string set_offset(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  const bool negative = !text.empty() && text[0] == '-';
  std::int64_t offset = 0;
  if (!whole_number(std::string_view(text).substr(negative ? 1 : 0), offset, 0, 999999999999999)) {
    return "--offset takes a whole number of at most 15 digits, with - to take away: " +
           escape(text);
  }
  options.request.offset = negative ? -offset : offset;
  return {};
}

std::string set_stream(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--stream needs a file (- for standard input)";
  }
  options.stream = value;
  return {};
}

std::string set_start(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  std::int64_t start = 0;
  if (!whole_number(text, start, 0, 999999999999999)) {
    return "--start takes a whole number from 0, of at most 15 digits: " + escape(text);
  }
  options.start = start;
  return {};
}

std::string set_jobs(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  std::int64_t jobs = 0;
  if (!whole_number(text, jobs, 1, 4096)) {
    return "-j needs a number of frames at once, from 1 to 4096: " + text;
  }
  options.jobs = static_cast<int>(jobs);
  return {};
}

std::string set_slice(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  if (!parse_slice(text, options.slice_index, options.slices)) {
    return "--slice needs I/N, with I from 0 to N-1: " + text;
  }
  return {};
}

std::string set_size(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  options.size = parse_frame_size(text);
  if (!options.size) {
    return "--size needs WIDTHxHEIGHT, each from 1 to 1000000: " + text;
  }
  return {};
}

std::string set_pixel_format(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  for (const std::string_view name : {"rgba64be", "rgba64le", "gbrp16be", "gbrp16le"}) {
    if (text == name) {
      options.components = name.ends_with("le") ? ByteOrder::little : ByteOrder::big;
      options.planar = name.starts_with("gbrp");
      return {};
    }
  }
  return "--pix-fmt takes rgba64be, rgba64le, gbrp16be or gbrp16le: " + text;
}

std::string set_joblog(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--joblog needs a file";
  }
  options.joblog = value;
  return {};
}

// The options, in the order --help lists them: letter (0 for none), name, value
// (empty for a flag), help lines, and what it sets: with its value, or as a
// flag. An option that takes a value refuses an empty one, which is what it gets
// when its value is missing.
const OptionSpec table[] = {
    {'o', "output", "FOLDER",
     "write each output under FOLDER, at the frame's path\n"
     "relative to the folder, list or pattern it came from;\n"
     "for PATTERNs FOLDER may be a pattern itself\n"
     "(out/shot.%04d.rgb10)",
     set_output},
    {0, "from", "FILE",
     "convert the frames listed in FILE, one path a line\n"
     "(- reads standard input); may be given more than once",
     add_list},
    {'0', "null", "", "lists and the output of -n are NUL-separated", nullptr,
     [](Options& options) { options.request.null_separated = true; }},
    {0, "frames", "RANGES",
     "the frames of each PATTERN: 1001-1240, 1,3,10-20,\n"
     "10-20x2",
     set_ranges},
    {0, "offset", "K",
     "add K (negative to take away) to each PATTERN frame's\n"
     "number for its output: its name with an output pattern,\n"
     "and its DPX frame position",
     set_offset},
    {0, "stream", "FILE",
     "convert the frames of FILE (- reads standard input), a\n"
     "clip's raw frames back to back as ffmpeg -f rawvideo\n"
     "writes them, to the outputs that -o PATTERN numbers;\n"
     "needs --size, and replaces outputs that exist",
     set_stream},
    {0, "start", "N", "the number of the stream's first frame (default 1)", set_start},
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
     set_jobs},
    {0, "slice", "I/N",
     "convert only the I-th of N contiguous slices of the\n"
     "frames (I from 0), as a task of a job array",
     set_slice},
    {0, "joblog", "FILE", "add a tab-separated line to FILE for each frame tried", set_joblog},
    {0, "size", "WIDTHxHEIGHT",
     "every frame must be WIDTH x HEIGHT x 8 bytes (6 for\n"
     "planar frames); any other fails",
     set_size},
    {0, "pix-fmt", "FORMAT",
     "the frames' components: rgba64be (most significant\n"
     "byte first, the default) or rgba64le; or planar,\n"
     "a frame's G, B and R planes in turn: gbrp16be or\n"
     "gbrp16le (needs --size)",
     set_pixel_format},
    {0, "round", "",
     "write the 10-bit code nearest to each component,\n"
     "round(c x 1023 / 65535), instead of its top 10 bits",
     nullptr, [](Options& options) { options.rounding = Rounding::nearest; }},
    {0, "dpx", "",
     "write each output as a 10-bit DPX file, NAME.dpx (needs\n"
     "--size)",
     nullptr, [](Options& options) { options.dpx = true; }},
    {0, "transfer", "NAME",
     "the DPX files' transfer characteristic by SMPTE 268M's\n"
     "name: user-defined (the default), printing-density,\n"
     "linear, logarithmic, bt709... (a wrong name lists all)",
     set_transfer},
    {0, "colorimetry", "NAME",
     "the DPX files' colorimetry code, by the same names but\n"
     "for linear, logarithmic and the z- ones",
     set_colorimetry},
    {0, "source-name", "NAME",
     "the DPX files' source image name (default: each\n"
     "frame's file name; none for standard input)",
     set_source_name},
    {0, "frame-rate", "RATE",
     "the DPX files' frames a second: 24, 25, 30, 48, 50,\n"
     "60, 23.976, 29.97, 59.94 or N/D (30000/1001)",
     set_frame_rate},
    {0, "timecode", "TIMECODE",
     "the DPX files' time code, HH:MM:SS:FF (HH:MM:SS;FF\n"
     "drop-frame) for the first numbered frame, counted on by\n"
     "each frame's number; TIMECODE@N for frame N's (needs\n"
     "--frame-rate)",
     set_timecode},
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

const ExitStatusSpec statuses[] = {
    {ExitStatus::complete, "every frame named has a complete output"},
    {ExitStatus::incomplete, "some frame has not: it failed, it is still to be converted (with\n"
                             "-n), or a folder could not be searched"},
    {ExitStatus::usage, "a usage error: an unknown option, a file, folder or list that does\n"
                        "not exist, no frame named at all, an output that is a frame's input,\n"
                        "a joblog that cannot be opened"},
    {ExitStatus::stopped, "stopped by signal N (130 for Ctrl-C)"},
};

const OptionSpec* find_long(std::string_view name) {
  for (const OptionSpec& option : table) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

const OptionSpec* find_letter(char letter) {
  for (const OptionSpec& option : table) {
    if (option.letter == letter) {
      return &option;
    }
  }
  return nullptr;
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
   or: bitrell-frames --stream FILE --size WIDTHxHEIGHT -o PATTERN [OPTION]...
Converts many frames in one process, several at once: each NAME.rgba16 into
NAME.rgb10 beside it (NAME.RGBA16 into NAME.RGB10), or with --dpx into a 10-bit
DPX file, NAME.dpx, or under the folder given with -o; or with --stream, a
clip's frames from a pipe (ffmpeg -f rawvideo ... -). Frames whose output is
complete are skipped, so that a rerun converts exactly what is missing: its
length is the one the frame makes (of a DPX file, its 2048-byte header and a
word a pixel), and its record (an extended attribute) says it was made from the
frame as it is now (its size and modification time) with the same --pix-fmt,
--size, --dpx, --transfer and --colorimetry, and of a DPX file, the same frame
position (the frame's number in its sequence, or that its name ends in). Where
the file system keeps no records, its modification time must be the frame's (a
DPX file's header must give the same codes and position), and --redo is needed
after a change of other options. Each
output is written to OUTPUT.partial-HOST-PID-..., locked, and renamed when
whole, with its record and its frame's modification time.

A FOLDER is searched for *.rgba16 in any case, subfolders and links included. A
PATTERN names a frame sequence: shot.%04d.rgba16 or shot.####.rgba16 (4 digits,
zero-padded); without --frames it runs from the first frame that exists to the
last, and each missing between them fails.

)";
  for (const OptionSpec& option : table) {
    std::string lead = option.letter != 0 ? std::string("  -") + option.letter + ", " : "      ";
    lead += "--";
    lead += option.name;
    if (!option.value.empty()) {
      lead += ' ';
      lead += option.value;
    }
    add_indented(text, lead, option.help, 24);
  }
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
    std::vector<std::pair<const OptionSpec*, std::optional<fs::path>>> found;
    if (arg.rfind("--", 0) == 0) {
      const auto equals = arg.find('=');
      const OptionSpec* option = find_long(std::string_view(arg).substr(2, equals - 2));
      if (option == nullptr) {
        return "unknown option " + arg.substr(0, equals);
      }
      if (equals == std::string::npos) {
        found.emplace_back(option, std::nullopt);
      } else if (option->value.empty()) {
        return "--" + std::string(option->name) + " takes no value";
      } else {
        found.emplace_back(option, path_of(std::string_view(arg).substr(equals + 1)));
      }
    } else {
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const OptionSpec* option = find_letter(arg[at]);
        if (option == nullptr) {
          return std::string("unknown option -") + arg[at];
        }
        if (!option->value.empty() && at + 1 < arg.size()) {
          found.emplace_back(option, path_of(std::string_view(arg).substr(at + 1)));
          break;
        }
        found.emplace_back(option, std::nullopt);
      }
    }
    for (auto& [option, value] : found) {
      // A value missing at the end is an empty one, which each option refuses.
      if (!option->value.empty() && !value && i + 1 < args.size()) {
        value = args[++i];
      }
      if (option->flag != nullptr) {
        option->flag(options);
      } else if (std::string error = option->set(options, value.value_or(fs::path()));
                 !error.empty()) {
        return error;
      }
    }
  }
  options.request.output_ending = options.dpx ? dpx_ending : output_ending;
  return refuse_together(options);
}

} // namespace bitrell::frames
