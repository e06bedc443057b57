/*
 * Reads the values of the DPX header options into Options, turning each path into bytes before
 * parsing it. The code and rate readers store the parser's result first and then test it, so a
 * refused value leaves that field empty, not at its earlier setting. The returned string is what
 * tells a caller of failure. No reader looks at another option, so a time code may be read before
 * the frame rate it is counted by.
 */
#include "dpx_options.hpp"

#include "dpx.hpp"
#include "path_text.hpp"
#include "whole_number.hpp"

#include <optional>
#include <string_view>

namespace bitrell::frames {

namespace {

// A code of one of SMPTE 268M's tables, by its name; a wrong name lists them.
std::string set_code(std::optional<std::uint8_t>& code, const char* option,
                     std::optional<std::uint8_t> (*lookup)(std::string_view),
                     std::string (*names)(), const fs::path& value) {
  // The lookup and the list of names are passed in as a pair and must belong to the same table, or
  // the refusal would list names the lookup does not take.
  const std::string text = path_bytes(value);
  code = lookup(text);
  return code ? std::string() : std::string(option) + " takes " + names() + ": " + text;
}

} // namespace

std::string set_transfer(Options& options, const fs::path& value) {
  return set_code(options.transfer, "--transfer", transfer_code, transfer_names, value);
}

std::string set_colorimetry(Options& options, const fs::path& value) {
  return set_code(options.colorimetry, "--colorimetry", colorimetry_code, colorimetry_names, value);
}

std::string set_source_name(Options& options, const fs::path& value) {
  if (value.empty()) {
    return "--source-name needs a name";
  }
  options.source_name = path_bytes(value);
  return {};
}

std::string set_frame_rate(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  options.frame_rate = parse_frame_rate(text);
  if (!options.frame_rate) {
    return "--frame-rate takes 24, 25, 30, 48, 50, 60, 23.976, 29.97, 59.94 or N/D: " +
           escape(text);
  }
  return {};
}

std::string set_timecode(Options& options, const fs::path& value) {
  const std::string text = path_bytes(value);
  const std::string_view view(text);
  // Without an '@' this is npos, and substr(0, npos) hands the whole text to parse_timecode.
  const auto at = view.find('@');
  options.timecode = parse_timecode(view.substr(0, at));
  // Cleared so that a frame from an earlier --timecode does not carry over to a later one given
  // without @N.
  options.timecode_frame.reset();
  std::int64_t frame = 0;
  if (!options.timecode || (at != std::string_view::npos &&
                            !whole_number(view.substr(at + 1), frame, 0, 999999999999999))) {
    return "--timecode needs HH:MM:SS:FF (HH:MM:SS;FF drop-frame), and @N for the frame it is "
           "the time code of, if not the first: " +
           escape(text);
  }
  if (at != std::string_view::npos) {
    options.timecode_frame = frame;
  }
  return {};
}

} // namespace bitrell::frames
