#include "check/dpx_check.hpp"

#include "media/dpx_requirements.hpp"
#include "text/path_text.hpp"
#include "text/whole_number.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace bitrell::frames {

namespace {

constexpr std::uint32_t sdpx = 0x53445058U; // "SDPX": big-endian

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string size_text(const DpxFacts& facts) {
  return std::to_string(facts.width) + "x" + std::to_string(facts.height);
}

std::string rate_text(const std::optional<float>& rate) {
  if (!rate) {
    return "none";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(*rate));
  return text;
}

std::string field_number(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

std::string quoted(const std::string& text) {
  // Built in steps: "\"" + a temporary trips GCC 12's -Wrestrict.
  std::string out(1, '"');
  out += escape(text);
  out += '"';
  return out;
}

// "FIELD is X, not Y": a field of the image element this tool always writes alike.
void expect(std::vector<std::string>& problems, const char* field, std::int64_t value,
            std::int64_t wanted, const char* meaning) {
  if (value != wanted) {
    problems.push_back(std::string(field) + " " + std::to_string(value) + ", not " +
                       std::to_string(wanted) + " (" + meaning + ")");
  }
}

// The number a name ends in before its ending, as a frame's file name's (see
// number_in_name): where it starts, its length and its value; nothing where it
// has none.
struct NameNumber {
  std::size_t at = 0;
  std::size_t length = 0;
  std::int64_t value = 0;
};
std::optional<NameNumber> number_of(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t end = dot == std::string::npos ? name.size() : dot;
  std::size_t at = end;
  while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') {
    --at;
  }
  const bool after_letter = at > 0 && std::isalpha(static_cast<unsigned char>(name[at - 1]));
  std::int64_t value = 0;
  if (at == end || after_letter ||
      !whole_number(std::string_view(name).substr(at, end - at), value, 0, largest_frame)) {
    return std::nullopt;
  }
  return NameNumber{at, end - at, value};
}

// Whether `name` is the source name of the frame `steps` after the one named
// `first`: the same name, or one of the same pattern, its number `steps` on (a
// sequence's frames, each named by its own file).
bool same_source(const std::string& name, const std::string& first, std::int64_t steps) {
  if (name == first) {
    return true;
  }
  const std::optional<NameNumber> own = number_of(name);
  const std::optional<NameNumber> firsts = number_of(first);
  return own && firsts && own->value - firsts->value == steps &&
         name.substr(0, own->at) == first.substr(0, firsts->at) &&
         name.substr(own->at + own->length) == first.substr(firsts->at + firsts->length);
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

namespace {

std::string byte_order(const DpxFacts& facts) {
  return facts.little_endian ? "little-endian" : "big-endian";
}

// "RGB 10-bit filled (method A)": packing says nothing of 8 and 16 bits.
std::string element_text(const DpxElement& element) {
  std::string text = descriptor_named(element.descriptor);
  text += ' ';
  text += std::to_string(element.bits);
  text += "-bit";
  if (element.bits % 8 != 0) {
    text += element.packing == 0   ? " packed"
            : element.packing == 1 ? " filled (method A)"
            : element.packing == 2 ? " filled (method B)"
                                   : " packing " + std::to_string(element.packing);
  }
  return text;
}

// A time code in the header's binary-coded decimal, read at `rate`.
std::string timecode_named(std::uint32_t bcd, const std::optional<FrameRate>& rate) {
  const std::optional<Timecode> timecode = rate ? timecode_of_bcd(bcd, *rate) : std::nullopt;
  return timecode ? timecode->text() : hex(bcd);
}

} // namespace

std::string SequenceCheck::summary() const {
  if (!first_) {
    return {};
  }
  const DpxFacts& first = *first_;
  std::string text = size_text(first);
  for (std::size_t k = 0; k < first.image_elements.size(); ++k) {
    text += k == 0 ? " " : " + ";
    text += element_text(first.image_elements[k]);
  }
  text += ", ";
  text += byte_order(first);
  text += first.frame_rate ? ", " + rate_text(first.frame_rate) + " fps" : ", no frame rate";
  if (!first.time_code) {
    return text + ", no time code";
  }
  text += ", time code ";
  text += timecode_named(*first.time_code, rate_);
  if (files_ > 1 && last_time_code_) {
    text += " to ";
    text += timecode_named(*last_time_code_, rate_);
  }
  return text;
}

void SequenceCheck::add(const DpxFacts& facts, std::optional<std::int64_t> number,
                        std::vector<FileProblem>& problems) {
  // An undefined frame position is no problem: many writers leave it so.
  if (number && facts.frame_position && *facts.frame_position != *number) {
    const std::int64_t past = std::int64_t{*facts.frame_position} - *number;
    problems.push_back({"frame position " + std::to_string(*facts.frame_position) +
                            ", but its name says " + std::to_string(*number),
                        "frame position its name's number " + std::string(past < 0 ? "- " : "+ ") +
                            std::to_string(past < 0 ? -past : past)});
  }
  last_time_code_ = facts.time_code;
  ++files_;
  if (!first_) {
    first_ = facts;
    first_number_ = number;
    rate_ = facts.frame_rate ? frame_rate_of(*facts.frame_rate) : std::nullopt;
  } else {
    const DpxFacts& first = *first_;
    const auto differs = [&](const std::string& what, const std::string& value,
                             const std::string& firsts) {
      if (value != firsts) {
        problems.push_back({what + " " + value + ", but the first file's is " + firsts, {}});
      }
    };
    differs("size", size_text(facts), size_text(first));
    differs("byte order", byte_order(facts), byte_order(first));
    differs("image offset", std::to_string(facts.image_offset), std::to_string(first.image_offset));
    differs("image elements:", std::to_string(facts.image_elements.size()),
            std::to_string(first.image_elements.size()));
    const std::size_t alike = std::min(facts.image_elements.size(), first.image_elements.size());
    for (std::size_t k = 0; k < alike; ++k) {
      const DpxElement& own = facts.image_elements[k];
      const DpxElement& firsts = first.image_elements[k];
      const std::string which = k == 0 ? "" : "image element " + std::to_string(k + 1) + ": ";
      differs(which + "descriptor", std::to_string(own.descriptor),
              std::to_string(firsts.descriptor));
      differs(which + "bit depth", std::to_string(own.bits), std::to_string(firsts.bits));
      differs(which + "packing", std::to_string(own.packing), std::to_string(firsts.packing));
    }
    differs("frame rate", rate_text(facts.frame_rate), rate_text(first.frame_rate));
    differs("transfer", std::to_string(facts.transfer), std::to_string(first.transfer));
    differs("colorimetry", std::to_string(facts.colorimetry), std::to_string(first.colorimetry));
    const bool numbered = number && first_number_;
    if (numbered ? !same_source(facts.source_name, first.source_name, *number - *first_number_)
                 : facts.source_name != first.source_name) {
      problems.push_back({"source name " + quoted(facts.source_name) +
                              ", but the first file's is " + quoted(first.source_name),
                          {}});
    }
  }
  if (!rate_ || !first_->time_code) {
    return; // the delivery counts no time code
  }
  if (!facts.time_code) {
    problems.push_back({"no time code, but the first file has one", {}});
    return;
  }
  const std::optional<Timecode> timecode = timecode_of_bcd(*facts.time_code, *rate_);
  if (!timecode) {
    problems.push_back({"time code " + hex(*facts.time_code) + " is no time code at " +
                            rate_text(first_->frame_rate) + " frames a second",
                        {}});
    return;
  }
  const std::int64_t counted = number.value_or(last_ ? last_->number + 1 : 0);
  const auto runs_on = [&](const std::optional<Counted>& from) {
    return from && *timecode == timecode_after(from->timecode, counted - from->number, *rate_);
  };
  if (last_ && !runs_on(last_)) {
    if (runs_on(before_break_)) {
      // The files since the last that ran on were the ones wrong, and are
      // named already.
      last_ = before_break_;
    } else {
      problems.push_back(
          {"time code " + timecode->text() + ", but " +
               timecode_after(last_->timecode, counted - last_->number, *rate_).text() +
               " runs on from the file before",
           {}});
      if (!before_break_) {
        before_break_ = last_; // the last file that ran on
      }
      last_ = Counted{*timecode, counted};
      return;
    }
  }
  before_break_.reset();
  last_ = Counted{*timecode, counted};
}

} // namespace bitrell::frames
