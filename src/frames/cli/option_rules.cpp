#include "cli/option_rules.hpp"

#include "cli/format_options.hpp"
#include "text/path_text.hpp"
#include "text/sequence.hpp"

namespace bitrell::frames {

namespace {

// What a stream asks of the other options, and what only a stream takes.
std::string refuse_for_stream(const Options& options) {
  const Request& request = options.request;
  if (!options.stream) {
    return options.start ? "--start is for --stream and --clip (frames take --offset)"
                         : std::string();
  }
  if (!request.names.empty() || !request.lists.empty()) {
    return "--stream takes no other frames: " +
           escape(path_bytes(request.names.empty() ? request.lists[0] : request.names[0]));
  }
  if (request.frame_ranges || request.offset != 0 || options.slices != 1) {
    return "--frames, --offset and --slice are for frames, not --stream (which takes --start)";
  }
  if (!options.format.size) {
    return "--stream needs --size WIDTHxHEIGHT";
  }
  const PatternParse parse =
      request.output ? parse_pattern(request.output->native()) : PatternParse{};
  if (!parse.is_pattern) {
    return "--stream needs -o PATTERN, which numbers its outputs (dpx/shot.%04d.dpx)";
  }
  // The grammar of a sequence's output pattern, and its refusals.
  if (!parse.error.empty()) {
    return parse.error + ": " + escaped_path(*request.output);
  }
  return {};
}

// What a clip asks of the other options. Its format is refused once the clip
// has given its defaults (its size, its rate).
std::string refuse_for_clip(const Options& options) {
  const Request& request = options.request;
  if (options.stream) {
    return "--clip and --stream are two inputs: give one";
  }
  if (!request.names.empty() || !request.lists.empty()) {
    return "--clip takes no other frames: " +
           escape(path_bytes(request.names.empty() ? request.lists[0] : request.names[0]));
  }
  if (request.offset != 0) {
    return "--offset is for frames, not --clip (which takes --start)";
  }
  if (!request.output) {
    return options.format.dpx
               ? std::string()
               : "--clip needs --dpx or -o PATTERN, which numbers its outputs (dpx/shot.%04d.dpx)";
  }
  const PatternParse parse = parse_pattern(request.output->native());
  if (!parse.is_pattern) {
    return "--clip's -o must be a PATTERN, which numbers its outputs (dpx/shot.%04d.dpx)";
  }
  if (!parse.error.empty()) {
    return parse.error + ": " + escaped_path(*request.output);
  }
  return {};
}

// What --check takes: the delivery's names, --frames, a joblog and the progress
// options; nothing that shapes or places outputs.
std::string refuse_for_check(const Options& options) {
  const OutputFormat& format = options.format;
  const bool shaped = format.dpx || format.size || format.layout_named ||
                      format.coding() != Rounding::truncate || format.header != DpxChoices{};
  if (options.stream || options.clip || options.ffmpeg || options.start || options.request.output ||
      options.request.offset != 0 || options.redo || options.dry_run || options.sync ||
      options.manifest || options.slices != 1 || shaped) {
    return "--check takes the DPX files, folders, patterns and lists to check, --frames, "
           "--joblog, -q and --progress: nothing of a conversion";
  }
  if (options.request.names.empty() && options.request.lists.empty()) {
    return "--check needs the DPX files to check: files, folders, patterns or --from LIST";
  }
  return {};
}

} // namespace

// What --check --against refuses: a listing of outputs, or a stream. The rest
// is a conversion's command line as typed, held to a conversion's rules (what
// shapes no output, against_run leaves aside).
std::string refuse_for_against(const Options& options) {
  if (options.dry_run) {
    return "--check --against lists nothing: -n is for a conversion";
  }
  if (options.stream) {
    return "--check --against compares frames or a --clip with their outputs, not a --stream";
  }
  if (!options.clip && options.request.names.empty() && options.request.lists.empty()) {
    return "--check --against needs a conversion's frames (files, folders, patterns or --from "
           "LIST) or its --clip";
  }
  return {};
}

std::string refuse_together(const Options& options) {
  if (options.against && !options.check) {
    return "--against is for --check";
  }
  if (!options.requirements.empty() && !options.check) {
    return "--require is for --check";
  }
  if (options.check && !options.against) {
    return refuse_for_check(options);
  }
  if (options.against) {
    if (std::string refusal = refuse_for_against(options); !refusal.empty()) {
      return refusal;
    }
  }
  if (options.clip) {
    return refuse_for_clip(options);
  }
  if (options.ffmpeg) {
    return "--ffmpeg is for --clip";
  }
  // A DPX file's size is asked for first, then what a stream needs.
  if (options.format.dpx && !options.format.size) {
    return refuse_format(options.format);
  }
  if (const std::string refusal = refuse_for_stream(options); !refusal.empty()) {
    return refusal;
  }
  return refuse_format(options.format);
}

std::string read_options(const std::vector<fs::path>& args, Options& options) {
  if (std::string refusal = parse_options(args, options); !refusal.empty()) {
    return refusal;
  }
  return refuse_together(options);
}

} // namespace bitrell::frames
