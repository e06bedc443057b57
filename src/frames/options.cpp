#include "options.hpp"

#include <charconv>

namespace bitrell::frames {

const char* const help_text = R"(Usage: bitrell-frames [OPTION]... [FRAME | FOLDER | PATTERN]...
Converts many frames in one process, several at once: each NAME.rgba16 into
NAME.rgb10 beside it (NAME.RGBA16 into NAME.RGB10), or under the folder given
with -o. Frames whose output is complete (half the frame's length, with the
frame's modification time) are skipped, so a rerun converts exactly what is
missing. Each output is written to OUTPUT.partial-HOST-PID, locked, and renamed
when whole, with its frame's modification time.

A FOLDER is searched for *.rgba16 in any case, subfolders and links included. A
PATTERN names a frame sequence: shot.%04d.rgba16 or shot.####.rgba16 (4 digits,
zero-padded); without --frames it runs from the first frame that exists to the
last, and each missing between them fails.

  -o, --output DIR      write each output under DIR, at the frame's path relative
                        to the folder, list or pattern it came from; for PATTERNs
                        DIR may be a pattern itself (out/shot.%04d.rgb10)
      --from FILE       convert the frames listed in FILE, one path a line
                        (- reads standard input); may be given more than once
  -0, --null            lists and the output of -n are NUL-separated
      --frames RANGES   the frames of each PATTERN: 1001-1240, 1,3,10-20, 10-20x2
      --redo            convert every frame, even those with a complete output
  -n, --dry-run         list the frames without a complete output (with --redo,
                        every frame), convert nothing; exit 0 only when there
                        are none
  -j, --jobs N          convert N frames at once (default: the CPUs this process
                        may run on; never more than 8 a CPU, nor than the frames)
      --slice I/N       convert only the I-th of N contiguous slices of the
                        frames (I from 0), as a task of a job array
      --joblog FILE     add a tab-separated line to FILE for each frame tried
      --sync            write each output's data to the storage before its
                        rename, so that a power cut cannot leave a whole-length
                        output of wrong bytes
      --progress        show the progress line even when standard error is not
                        a terminal
  -q, --quiet           never show the progress line
  -h, --help            show this help and exit
      --version         show the version and exit

Each frame that fails is named on standard output as "failed: NAME: MESSAGE",
in the order frames finish, control characters in names written as \n, \t,
\r or \xHH (and a backslash as \\, but on Windows); the last line counts the
frames named: "N frames: C converted, A already complete, F failed", and
", S not started" when the run stopped before them. Exit status: 0 when every
frame named has a complete output, 1 when any has not, 2 for a usage error,
128+N when stopped by signal N (Ctrl-C).
)";

std::string parse_options(const std::vector<fs::path>& args, Options& options) {
  bool only_names = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = display(args[i]);
    if (only_names || arg.size() < 2 || arg[0] != '-') {
      options.request.names.push_back(args[i]);
      continue;
    }
    if (arg == "--") {
      only_names = true;
      continue;
    }
    // The option's name and, for those that take one, its value: "--jobs=4",
    // "--jobs 4", "-j4", "-j 4".
    std::string name = arg;
    std::optional<fs::path> inline_value;
    if (arg.rfind("--", 0) == 0) {
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        name = arg.substr(0, equals);
        inline_value = path_of(std::string_view(arg).substr(equals + 1));
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      if (name == "-j" || name == "-o") {
        inline_value = path_of(std::string_view(arg).substr(2));
      } else {
        // A cluster of flags: -nq is -n -q.
        std::vector<fs::path> flags;
        for (const char c : arg.substr(1)) {
          flags.emplace_back(std::string{'-', c});
        }
        if (std::string error = parse_options(flags, options); !error.empty()) {
          return error;
        }
        continue;
      }
    }
    const auto value = [&](fs::path& into) -> bool {
      if (inline_value) {
        into = *inline_value;
        return true;
      }
      if (i + 1 >= args.size()) {
        return false;
      }
      into = args[++i];
      return true;
    };
    fs::path given;
    if (name == "-h" || name == "--help") {
      options.help = true;
    } else if (name == "--version") {
      options.version = true;
    } else if (name == "-0" || name == "--null") {
      options.request.null_separated = true;
    } else if (name == "--redo") {
      options.redo = true;
    } else if (name == "--sync") {
      options.sync = true;
    } else if (name == "-n" || name == "--dry-run") {
      options.dry_run = true;
    } else if (name == "--progress") {
      options.progress = Options::Show::always;
    } else if (name == "-q" || name == "--quiet") {
      options.progress = Options::Show::never;
    } else if (name == "-o" || name == "--output") {
      if (!value(given) || given.empty()) {
        return "-o needs a folder";
      }
      options.request.output = given;
    } else if (name == "--from") {
      if (!value(given) || given.empty()) {
        return "--from needs a file (- for standard input)";
      }
      options.request.lists.push_back(given);
    } else if (name == "--frames") {
      if (!value(given)) {
        return "--frames needs ranges such as 1001-1240";
      }
      options.request.frame_ranges = display(given);
    } else if (name == "--joblog") {
      if (!value(given) || given.empty()) {
        return "--joblog needs a file";
      }
      options.joblog = given;
    } else if (name == "-j" || name == "--jobs") {
      const std::string text = value(given) ? display(given) : std::string();
      const auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), options.jobs);
      if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
          options.jobs < 1 || options.jobs > 4096) {
        return "-j needs a number of frames at once, from 1 to 4096: " + text;
      }
    } else if (name == "--slice") {
      const std::string text = value(given) ? display(given) : std::string();
      if (!parse_slice(text, options.slice_index, options.slices)) {
        return "--slice needs I/N, with I from 0 to N-1: " + text;
      }
    } else {
      return "unknown option " + arg;
    }
  }
  return {};
}

} // namespace bitrell::frames
