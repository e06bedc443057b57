#include "cli/format_options.hpp"

#include "text/path_text.hpp"
#include "text/whole_number.hpp"

#include <charconv>
#include <optional>
#include <string_view>

namespace bitrell::frames {

namespace {

std::string read_size(OutputFormat& format, const fs::path& value) {
  const std::string text = path_bytes(value);
  format.size = parse_frame_size(text);
  if (!format.size) {
    // Built in steps: "text" + a temporary trips GCC 12's -Wrestrict.
    std::string refusal = "--size needs WIDTHxHEIGHT, each from 1 to ";
    refusal += std::to_string(largest_side);
    refusal += ": ";
    return refusal + text;
  }
  return {};
}

std::string read_pixel_format(OutputFormat& format, const fs::path& value) {
  const std::string text = path_bytes(value);
  for (const std::string_view name : {"rgba64be", "rgba64le", "gbrp16be", "gbrp16le"}) {
    if (text == name) {
      format.components = name.ends_with("le") ? ByteOrder::little : ByteOrder::big;
      format.planar = name.starts_with("gbrp");
      format.layout_named = true;
      return {};
    }
  }
  return "--pix-fmt takes rgba64be, rgba64le, gbrp16be or gbrp16le: " + text;
}

// A code of one of SMPTE 268M's tables, by its name; a wrong name lists them.
std::string read_code(std::optional<std::uint8_t>& code, const char* option,
                      std::optional<std::uint8_t> (*lookup)(std::string_view),
                      std::string (*names)(), const fs::path& value) {
  const std::string text = path_bytes(value);
  code = lookup(text);
  return code ? std::string() : std::string(option) + " takes " + names() + ": " + text;
}

std::string read_transfer(OutputFormat& format, const fs::path& value) {
  return read_code(format.header.transfer, "--transfer", transfer_code, transfer_names, value);
}

std::string read_colorimetry(OutputFormat& format, const fs::path& value) {
  return read_code(format.header.colorimetry, "--colorimetry", colorimetry_code, colorimetry_names,
                   value);
}

// A text the header holds as it is: no control character, which readers show
// as they come (a line break in a name breaks a report's lines).
bool printable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return false;
    }
  }
  return true;
}

// Why `text` cannot be a header's text field of `field_bytes` (its text one
// fewer: a NUL ends it), given as `what`: too long, or a control character; or "".
std::string text_refusal(const std::string& what, const std::string& text,
                         std::size_t field_bytes) {
  if (text.size() >= field_bytes) {
    return what + " holds at most " + std::to_string(field_bytes - 1) + " bytes, not " +
           std::to_string(text.size());
  }
  if (!printable(text)) {
    return what + " takes no control characters: " + escape(text);
  }
  return {};
}

std::string read_source_name(OutputFormat& format, const fs::path& value) {
  if (value.empty()) {
    return "--source-name needs a name";
  }
  std::string name = path_bytes(value);
  if (std::string refusal = text_refusal("--source-name", name, dpx_source_name_bytes);
      !refusal.empty()) {
    return refusal;
  }
  format.header.source_name = std::move(name);
  return {};
}

std::string read_frame_rate(OutputFormat& format, const fs::path& value) {
  const std::string text = path_bytes(value);
  format.header.frame_rate = parse_frame_rate(text);
  if (!format.header.frame_rate) {
    return "--frame-rate takes " + frame_rate_names() + " or N/D: " + escape(text);
  }
  return {};
}

std::string read_timecode(OutputFormat& format, const fs::path& value) {
  const std::string text = path_bytes(value);
  const std::string_view view(text);
  const auto at = view.find('@');
  const std::optional<Timecode> timecode = parse_timecode(view.substr(0, at));
  const std::optional<std::int64_t> frame =
      at == std::string_view::npos ? std::nullopt
                                   : whole_number(view.substr(at + 1), 0, largest_frame);
  if (!timecode || (at != std::string_view::npos && !frame)) {
    return "--timecode needs HH:MM:SS:FF (HH:MM:SS;FF drop-frame), and @N for the frame it is "
           "the time code of, if not the first: " +
           escape(text);
  }
  // A time code given again replaces the first, its frame too.
  format.header.timecode = TimecodeOrigin{*timecode, frame};
  return {};
}

std::string read_header_text(OutputFormat& format, const fs::path& value) {
  const std::string text = path_bytes(value);
  const auto equals = text.find('=');
  const std::string_view name = std::string_view(text).substr(0, equals);
  const auto& fields = dpx_text_fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name != name || equals == std::string::npos) {
      continue;
    }
    std::string field = text.substr(equals + 1);
    if (std::string refusal = text_refusal("--header " + std::string(name), field, fields[i].size);
        !refusal.empty()) {
      return refusal;
    }
    // A field given twice is a mistake in one of them: neither wins silently.
    if (const std::optional<std::string>& given = format.header.texts[i]) {
      return "--header " + std::string(name) + " is given twice: " + escape(*given) + " and " +
             escape(field);
    }
    format.header.texts[i] = std::move(field);
    return {};
  }
  std::string names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    names += std::string(i == 0                   ? ""
                         : i + 1 == fields.size() ? " or "
                                                  : ", ") +
             std::string(fields[i].name);
  }
  return "--header takes NAME=TEXT, NAME one of " + names + ": " + escape(text);
}

std::string read_user_bits(OutputFormat& format, const fs::path& value) {
  const std::string text = path_bytes(value);
  std::uint32_t bits = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bits, 16);
  // Exactly 8 digits: from_chars takes no sign or prefix, but fewer digits.
  if (text.size() != 8 || error != std::errc() || end != text.data() + text.size()) {
    return "--user-bits takes 8 hexadecimal digits: " + escape(text);
  }
  format.header.user_bits = bits;
  return {};
}

// video maps a full-range picture to video range; video-as-is labels a picture
// that is in video range already.
std::string read_levels(OutputFormat& format, const fs::path& value) {
  const std::string text = path_bytes(value);
  constexpr std::string_view as_is = "video-as-is";
  format.to_video = text == "video";
  format.header.levels = dpx_levels_named(text == as_is ? std::string_view("video") : text);
  if (!format.header.levels) {
    return "--levels takes full, video, video-as-is or film: " + escape(text);
  }
  return {};
}

// The format's options, in the order --help lists them: letter (0 for none),
// name, value (empty for a flag), help lines, and what it reads, or sets as a
// flag.
const OptionSpec<OutputFormat> table[] = {
    {0, "size", "WIDTHxHEIGHT",
     "every frame must be WIDTH x HEIGHT x 8 bytes (6 for\n"
     "planar frames); any other fails",
     read_size},
    {0, "pix-fmt", "FORMAT",
     "the frames' components: rgba64be (most significant\n"
     "byte first, the default) or rgba64le; or planar,\n"
     "a frame's G, B and R planes in turn: gbrp16be or\n"
     "gbrp16le (needs --size)",
     read_pixel_format},
    {0, "round", "",
     "write the 10-bit code nearest to each component,\n"
     "round(c x 1023 / 65535), instead of its top 10 bits",
     nullptr, [](OutputFormat& format) { format.rounding = Rounding::nearest; }},
    {0, "dpx", "",
     "write each output as a 10-bit DPX file, NAME.dpx (needs\n"
     "--size)",
     nullptr, [](OutputFormat& format) { format.dpx = true; }},
    // What the DPX headers say: each of these is for --dpx.
    {0, "transfer", "NAME",
     "the DPX files' transfer characteristic by SMPTE 268M's\n"
     "name: user-defined (the default), printing-density,\n"
     "linear, logarithmic, bt709... (a wrong name lists all)",
     read_transfer},
    {0, "colorimetry", "NAME",
     "the DPX files' colorimetry code, by the same names but\n"
     "for linear, logarithmic and the z- ones",
     read_colorimetry},
    {0, "source-name", "NAME",
     "the DPX files' source image name (default: each\n"
     "frame's file name; none for standard input)",
     read_source_name},
    {0, "frame-rate", "RATE",
     "the DPX files' frames a second: N/D (30000/1001),\n"
     "or {}",
     read_frame_rate, nullptr, frame_rate_names},
    {0, "timecode", "TIMECODE",
     "the DPX files' time code, HH:MM:SS:FF (HH:MM:SS;FF\n"
     "drop-frame) for the first numbered frame, counted on by\n"
     "each frame's number; TIMECODE@N for frame N's (needs\n"
     "--frame-rate)",
     read_timecode},
    {0, "header", "NAME=TEXT",
     "a text field of the DPX files' headers: creator\n"
     "(default: this tool), project, copyright, frame-id,\n"
     "slate, input-device or input-serial; may be given\n"
     "once for each",
     read_header_text},
    {0, "user-bits", "HEX",
     "the DPX files' time code user bits, 8 hexadecimal\n"
     "digits",
     read_user_bits},
    {0, "levels", "RANGE",
     "the DPX files' reference codes: full (0 to 1023, the\n"
     "default); video (64 to 940: each component mapped\n"
     "there, 64 + c x 876 / 65535 rounded); video-as-is\n"
     "(the same codes, for a picture already in video\n"
     "range); or film (95 to 685, a log picture's\n"
     "description: nothing is mapped)",
     read_levels},
};

// The options that only a DPX header takes, as a refusal names them.
std::string header_option_names() {
  std::string names;
  bool after_dpx = false;
  const std::string_view last = std::end(table)[-1].name;
  for (const OptionSpec<OutputFormat>& option : table) {
    if (after_dpx) {
      names += names.empty() ? "--" : option.name == last ? " and --" : ", --";
      names += option.name;
    }
    after_dpx = after_dpx || option.name == "dpx";
  }
  return names;
}

} // namespace

std::span<const OptionSpec<OutputFormat>> format_option_table() { return table; }

std::string refuse_format(const OutputFormat& format) {
  if (format.dpx && !format.size) {
    return "--dpx needs --size WIDTHxHEIGHT";
  }
  // Where each plane starts depends on the frame's size.
  if (format.planar && !format.size) {
    return "planar frames (--pix-fmt gbrp16be or gbrp16le) need --size WIDTHxHEIGHT";
  }
  const DpxChoices& header = format.header;
  if (header != DpxChoices{} && !format.dpx) {
    return header_option_names() + " are for --dpx";
  }
  if (header.timecode) {
    if (!header.frame_rate) {
      return "--timecode needs --frame-rate, which it counts frames by";
    }
    const Timecode& timecode = header.timecode->timecode;
    if (const std::string refusal = timecode_refusal(timecode, *header.frame_rate);
        !refusal.empty()) {
      return "--timecode " + timecode.text() + ": " + refusal;
    }
  }
  // A DPX file states its own size in 32 bits.
  if (format.dpx && dpx_file_bytes(format.size->frame_bytes()) > largest_dpx_file) {
    return "a DPX file holds at most 4 GiB: --size is too large for --dpx";
  }
  return {};
}

} // namespace bitrell::frames
