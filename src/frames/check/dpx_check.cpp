#include "check/dpx_check.hpp"

#include "check/dpx_words.hpp"
#include "media/dpx_requirements.hpp"
#include "text/path_text.hpp"
#include "text/whole_number.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace bitrell::frames {

namespace {

constexpr std::uint32_t sdpx = 0x53445058U; // "SDPX": big-endian

std::string field_number(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

// "FIELD is X, not Y": a field of the image element this tool always writes alike.
void expect(std::vector<std::string>& problems, const char* field, std::int64_t value,
            std::int64_t wanted, const char* meaning) {
  if (value != wanted) {
    problems.push_back(std::string(field) + " " + std::to_string(value) + ", not " +
                       std::to_string(wanted) + " (" + meaning + ")");
  }
}

} // namespace

namespace {

constexpr std::uint32_t xpds = 0x58504453U; // "XPDS": SDPX little-endian
constexpr std::int64_t generic_and_image_headers = 1408;

// The components of a pixel of `descriptor`: 1 for one channel (R, G, B, A,
// luma), 3 for RGB, 4 for RGBA and ABGR; 0 for one this check does not read.
int components_of(std::uint8_t descriptor) {
  switch (descriptor) {
  case 1:
  case 2:
  case 3:
  case 4:
  case 6:
    return 1;
  case 50:
    return 3;
  case 51:
  case 52:
    return 4;
  default:
    return 0;
  }
}

// The least bytes an element of `lines` lines of `values` components of
// `bits` each can hold, with `line_padding` bytes after each line: 10- and
// 12-bit components filled (packing 1 and 2) make each line whole 32-bit
// words of three or two; otherwise (packed, or 8 and 16 bits, which fill
// nothing) the bits run on, across lines where no padding parts them (writers
// differ on whether such a line ends on a word). Nothing when it passes `limit`.
std::optional<std::uint64_t> element_bytes(std::uint64_t values, std::uint64_t lines, int bits,
                                           std::uint16_t packing, std::uint64_t line_padding,
                                           std::uint64_t limit) {
  // values < 2^35 and bits <= 16: a line's bits < 2^39, its bytes < 2^36.
  const std::uint64_t line_bits = values * static_cast<std::uint64_t>(bits);
  const bool filled = packing != 0 && (bits == 10 || bits == 12);
  if (!filled && line_padding == 0) {
    if (lines > limit * 8 / line_bits) {
      return std::nullopt;
    }
    return (line_bits * lines + 7) / 8;
  }
  const auto words = [](std::uint64_t numerator, std::uint64_t denominator) {
    return (numerator + denominator - 1) / denominator * 4;
  };
  std::uint64_t line = (line_bits + 7) / 8;
  if (filled) {
    line = bits == 10 ? words(values, 3) : words(values, 2);
  }
  line += line_padding;
  if (line > limit || lines > limit / line) {
    return std::nullopt;
  }
  return line * lines;
}

// Why this check cannot read `element`'s bytes (an encoding, descriptor,
// depth or packing it does not read), or "".
std::string unread_form(const DpxElement& element) {
  if (element.encoding == 1) {
    return "run-length encoded, which this check does not read";
  }
  if (element.encoding != 0) {
    return "encoding " + std::to_string(element.encoding) + ", not 0 (none) or 1 (run-length)";
  }
  if (components_of(element.descriptor) == 0) {
    return "descriptor " + std::to_string(element.descriptor) +
           ", which this check does not read (1 to 4, 6, 50, 51 or 52)";
  }
  if (element.bits != 8 && element.bits != 10 && element.bits != 12 && element.bits != 16) {
    return "bit depth " + std::to_string(element.bits) +
           ", which this check does not read (8, 10, 12 or 16)";
  }
  if (element.packing > 2) {
    return "packing " + std::to_string(element.packing) + ", not 0 (packed), 1 or 2 (filled)";
  }
  return {};
}

} // namespace

std::vector<std::string> dpx_problems(const DpxFacts& facts, std::int64_t file_bytes) {
  std::vector<std::string> problems;
  if (facts.magic != sdpx && facts.magic != xpds) {
    problems.push_back("not a DPX file: its magic number is " + hex(facts.magic) +
                       ", neither SDPX's nor XPDS's");
    return problems;
  }
  if (facts.image_offset < generic_and_image_headers) {
    problems.push_back("its image data starts at byte " + std::to_string(facts.image_offset) +
                       ", inside the header's first 1408 bytes");
  } else if (facts.image_offset > file_bytes) {
    problems.push_back("its image data starts at byte " + std::to_string(facts.image_offset) +
                       ", past the file's end (" + std::to_string(file_bytes) + " bytes)");
  }
  if (facts.version != "V2.0" && facts.version != "V1.0") {
    problems.push_back("version " + quoted(facts.version) + ", not V2.0 or V1.0");
  }
  if (facts.file_bytes != file_bytes) {
    problems.push_back("its header gives a file of " + std::to_string(facts.file_bytes) +
                       " bytes, but it has " + std::to_string(file_bytes));
  }
  if (facts.elements == 0 || facts.elements > dpx_most_elements) {
    problems.push_back("image elements: " + std::to_string(facts.elements) + ", not 1 to 8");
    return problems;
  }
  if (facts.width == 0 || facts.height == 0) {
    problems.push_back("a size of " + size_text(facts) + ", which holds no picture");
    return problems;
  }
  const bool several = facts.image_elements.size() > 1;
  std::int64_t next = facts.image_offset; // where an element with no offset of its own starts
  for (std::size_t k = 0; k < facts.image_elements.size(); ++k) {
    const DpxElement& element = facts.image_elements[k];
    const std::string which = several ? "image element " + std::to_string(k + 1) + ": " : "";
    if (const std::string unread = unread_form(element); !unread.empty()) {
      problems.push_back(which + unread);
      continue;
    }
    const auto components = static_cast<std::uint64_t>(components_of(element.descriptor));
    const std::optional<std::uint64_t> needed = element_bytes(
        std::uint64_t{facts.width} * components, facts.height, element.bits, element.packing,
        element.line_padding.value_or(0), static_cast<std::uint64_t>(largest_dpx_file));
    const std::int64_t start = element.data_offset ? std::int64_t{*element.data_offset} : next;
    if (!needed) {
      problems.push_back(which + "a " + size_text(facts) +
                         " picture is larger than a DPX file can be");
      continue;
    }
    const auto bytes = static_cast<std::int64_t>(*needed + element.image_padding.value_or(0));
    next = start + bytes;
    if (start < generic_and_image_headers) {
      problems.push_back(which + "its data starts at byte " + std::to_string(start) +
                         ", inside the header");
    } else if (start + bytes > file_bytes) {
      const std::string left = std::to_string(std::max<std::int64_t>(file_bytes - start, 0));
      problems.push_back(which + "a " + size_text(facts) + " picture is " + std::to_string(bytes) +
                         (start == facts.image_offset
                              ? " bytes after the header, but the file has " + left
                              : " bytes from byte " + std::to_string(start) +
                                    ", but the file has " + left + " after it"));
    }
  }
  return problems;
}

std::vector<std::string> own_format_problems(const DpxFacts& facts, std::int64_t file_bytes) {
  std::vector<std::string> problems;
  if (facts.magic != sdpx) {
    problems.push_back("little-endian (XPDS), where the conversion writes big-endian (SDPX)");
  }
  if (facts.image_offset != dpx_header_bytes) {
    problems.push_back("its image data starts at byte " + std::to_string(facts.image_offset) +
                       ", not 2048");
  }
  expect(problems, "orientation", facts.orientation, 0, "left to right, top to bottom");
  expect(problems, "image elements:", facts.elements, 1, "one");
  expect(problems, "descriptor", facts.descriptor, 50, "RGB");
  expect(problems, "bit depth", facts.bits, 10, "10 bits");
  expect(problems, "packing", facts.packing, 1, "filled to 32 bits, method A");
  expect(problems, "encoding", facts.encoding, 0, "none");
  expect(problems, "data offset", facts.data_offset, facts.image_offset, "the image's offset");
  const std::uint64_t pixels = std::uint64_t{facts.width} * facts.height;
  const std::int64_t after_header = file_bytes - std::int64_t{facts.image_offset};
  if (pixels <= static_cast<std::uint64_t>(largest_dpx_file) / 4 &&
      static_cast<std::int64_t>(pixels) * 4 < after_header) {
    problems.push_back("a " + size_text(facts) + " picture is " + std::to_string(pixels * 4) +
                       " bytes after the header, but the file has " + std::to_string(after_header));
  }
  return problems;
}

std::vector<FileProblem> conversion_differences(const DpxFacts& found, const DpxFacts& conversion,
                                                bool creator_chosen) {
  std::vector<FileProblem> problems;
  const auto differs = [&](const std::string& what, const std::string& value,
                           const std::string& conversions, const char* verb = "is") {
    if (value != conversions) {
      problems.push_back(
          {what + " " + value + ", but the conversion's " + verb + " " + conversions, {}});
    }
  };
  const auto codes = [](const DpxFacts& facts) {
    return std::to_string(facts.low_code) + " to " + std::to_string(facts.high_code);
  };
  const auto field = [](const std::optional<std::uint32_t>& value) {
    return value ? hex(*value) : std::string("none");
  };
  differs("transfer", std::to_string(found.transfer), std::to_string(conversion.transfer));
  differs("colorimetry", std::to_string(found.colorimetry), std::to_string(conversion.colorimetry));
  differs("reference codes", codes(found), codes(conversion), "are");
  differs("source name", quoted(found.source_name), quoted(conversion.source_name));
  differs("frame position", field_number(found.frame_position),
          field_number(conversion.frame_position));
  differs("frame rate", rate_text(found.frame_rate), rate_text(conversion.frame_rate));
  const std::optional<FrameRate> rate =
      conversion.frame_rate ? frame_rate_of(*conversion.frame_rate) : std::nullopt;
  const auto timecode_text = [&](const std::optional<std::uint32_t>& bcd) {
    const std::optional<Timecode> timecode =
        bcd && rate ? timecode_of_bcd(*bcd, *rate) : std::nullopt;
    return timecode ? timecode->text() : field(bcd);
  };
  const std::size_t before_timecode = problems.size();
  differs("time code", timecode_text(found.time_code), timecode_text(conversion.time_code));
  const std::optional<Timecode> found_timecode =
      found.time_code && rate ? timecode_of_bcd(*found.time_code, *rate) : std::nullopt;
  const std::optional<Timecode> conversions =
      conversion.time_code && rate ? timecode_of_bcd(*conversion.time_code, *rate) : std::nullopt;
  if (problems.size() > before_timecode && found_timecode && conversions) {
    const std::int64_t off = frames_apart(*conversions, *found_timecode, *rate);
    const std::int64_t frames = off < 0 ? -off : off;
    problems.back().shared = "time code " + std::to_string(frames) +
                             (frames == 1 ? " frame " : " frames ") +
                             (off < 0 ? "before" : "after") + " the conversion's";
  }
  differs("user bits", field(found.user_bits), field(conversion.user_bits), "are");
  for (std::size_t i = creator_chosen ? 0 : 1; i < dpx_text_count; ++i) {
    differs(std::string(dpx_text_fields()[i].name), quoted(found.texts[i]),
            quoted(conversion.texts[i]));
  }
  return problems;
}

} // namespace bitrell::frames
