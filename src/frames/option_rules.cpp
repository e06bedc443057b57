#include "option_rules.hpp"

#include "path_text.hpp"
#include "sequence.hpp"

namespace bitrell::frames {

namespace {

// What a stream asks of the other options, and what only a stream takes.
std::string refuse_for_stream(const Options& options) {
  const Request& request = options.request;
  if (!options.stream) {
    return options.start ? "--start is for --stream (frames take --offset)" : std::string();
  }
  if (!request.names.empty() || !request.lists.empty()) {
    return "--stream takes no other frames: " +
           escape(path_bytes(request.names.empty() ? request.lists[0] : request.names[0]));
  }
  if (request.frame_ranges || request.offset != 0 || options.slices != 1) {
    return "--frames, --offset and --slice are for frames, not --stream (which takes --start)";
  }
  if (!options.size) {
    return "--stream needs --size WIDTHxHEIGHT";
  }
  if (!request.output || !parse_pattern(request.output->native()).is_pattern) {
    return "--stream needs -o PATTERN, which numbers its outputs (dpx/shot.%04d.dpx)";
  }
  return {};
}

} // namespace

std::string refuse_together(const Options& options) {
  if (options.dpx && !options.size) {
    return "--dpx needs --size WIDTHxHEIGHT";
  }
  if (const std::string refusal = refuse_for_stream(options); !refusal.empty()) {
    return refusal;
  }
  // Where each plane starts depends on the frame's size.
  if (options.planar && !options.size) {
    return "planar frames (--pix-fmt gbrp16be or gbrp16le) need --size WIDTHxHEIGHT";
  }
  if ((options.transfer || options.colorimetry || options.source_name) && !options.dpx) {
    return "--transfer, --colorimetry and --source-name are for --dpx";
  }
  if ((options.frame_rate || options.timecode) && !options.dpx) {
    return "--frame-rate and --timecode are for --dpx";
  }
  if (options.timecode) {
    if (!options.frame_rate) {
      return "--timecode needs --frame-rate, which it counts frames by";
    }
    if (const std::string refusal = timecode_refusal(*options.timecode, *options.frame_rate);
        !refusal.empty()) {
      return "--timecode " + options.timecode->text() + ": " + refusal;
    }
  }
  // A DPX file states its own size in 32 bits.
  if (options.dpx && dpx_file_bytes(options.size->frame_bytes()) > largest_dpx_file) {
    return "a DPX file holds at most 4 GiB: --size is too large for --dpx";
  }
  return {};
}

} // namespace bitrell::frames
