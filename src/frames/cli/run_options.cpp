#include "cli/run_options.hpp"

#include "manifest/content_hash.hpp"
#include "text/path_text.hpp"
#include "text/sequence.hpp"
#include "text/whole_number.hpp"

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
  const std::optional<std::int64_t> offset =
      whole_number(std::string_view(text).substr(negative ? 1 : 0), 0, largest_frame);
  if (!offset) {
    return "--offset takes a whole number of at most 15 digits, with - to take away: " +
           escape(text);
  }
  options.request.offset = negative ? -*offset : *offset;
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
  const std::optional<std::int64_t> start = whole_number(text, 0, largest_frame);
  if (!start) {
    return "--start takes a whole number from 0, of at most 15 digits: " + escape(text);
  }
  options.start = start;
  return {};
}

std::string read_jobs(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  const std::optional<std::int64_t> jobs = whole_number(text, 1, 4096);
  if (!jobs) {
    return "-j needs a number of frames at once, from 1 to 4096: " + text;
  }
  options.jobs = static_cast<int>(*jobs);
  return {};
}

std::string read_slice(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  const std::optional<SliceOf> slice = parse_slice(text);
  if (!slice) {
    return "--slice needs I/N, with I from 0 to N-1: " + text;
  }
  options.slice_index = slice->index;
  options.slices = slice->slices;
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
     "--from) as a delivery, converting nothing: each file as\n"
     "the DPX standard has it, each frame position its name's,\n"
     "no gap, no stray outside --frames, every file alike and\n"
     "the time code running on; a line saying what each\n"
     "sequence is, then a line for each problem",
     nullptr, [](Options& options) { options.check = true; }},
    {0, "against", "",
     "with --check, check instead the outputs that the rest of\n"
     "the command line would convert (its frames or --clip,\n"
     "and its options) and compare each picture, byte for\n"
     "byte, with the conversion of its source",
     nullptr, [](Options& options) { options.against = true; }},
    {0, "require", "FACT=VALUE",
     "with --check, hold every file to a client's\n"
     "requirements, one fact an option, of these:\n"
     "{}",
     [](Options& options, const fs::path& value) {
       return read_requirement(path_bytes(value), options.requirements);
     },
     nullptr, requirement_forms},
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

std::string read_manifest(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  options.manifest = hash_format_named(text);
  if (!options.manifest) {
    return "--manifest takes a hash, " + hash_format_names() + ": " + escape(text);
  }
  return {};
}

// The options after the format's (format_options), in --help's order.
const OptionSpec<Options> after_format[] = {
    {0, "manifest", "[=HASH]",
     "leave in the outputs' folder (the delivery's root) an\n"
     "ASC MHL history, ascmhl/, with a generation that lists\n"
     "each output written: its size, time and hash, taken\n"
     "as it is written (HASH: {};\n"
     "default xxh64)",
     read_manifest, [](Options& options) { options.manifest = HashFormat::xxh64; },
     hash_format_names},
    {0, "sync", "",
     "write each output's data to the storage before it takes\n"
     "its name, so that a power cut cannot leave a\n"
     "whole-length output of wrong bytes",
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

} // namespace

std::span<const OptionSpec<Options>> run_options_before_format() { return before_format; }

std::span<const OptionSpec<Options>> run_options_after_format() { return after_format; }

} // namespace bitrell::frames
