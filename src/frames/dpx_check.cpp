#include "dpx_check.hpp"

#include "path_text.hpp"
#include "whole_number.hpp"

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

// %g keeps six significant digits, so 23.976 and 24000/1001 (23.976024) both read "23.976".
// SequenceCheck compares these texts, not the floats, so the two count as the same rate, while a
// file without a rate ("none") differs from one that has it.
std::string rate_text(const std::optional<float>& rate) {
  if (!rate) {
    return "none";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(*rate));
  return text;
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

std::vector<std::string> header_problems(const DpxFacts& facts, std::int64_t file_bytes) {
  std::vector<std::string> problems;
  if (facts.magic != sdpx) {
    problems.push_back("not a DPX file this tool vouches for: its magic number is " +
                       hex(facts.magic) + ", not SDPX's");
    return problems;
  }
  if (facts.image_offset != dpx_header_bytes) {
    problems.push_back("its image data starts at byte " + std::to_string(facts.image_offset) +
                       ", not 2048");
  }
  if (facts.version != "V2.0" && facts.version != "V1.0") {
    problems.push_back("version " + quoted(facts.version) + ", not V2.0 or V1.0");
  }
  // The header's 32-bit size is widened for the comparison, so a file longer than 4294967295 bytes
  // is reported here whatever its header states.
  if (facts.file_bytes != file_bytes) {
    problems.push_back("its header gives a file of " + std::to_string(facts.file_bytes) +
                       " bytes, but it has " + std::to_string(file_bytes));
  }
  expect(problems, "orientation", facts.orientation, 0, "left to right, top to bottom");
  expect(problems, "image elements:", facts.elements, 1, "one");
  expect(problems, "descriptor", facts.descriptor, 50, "RGB");
  expect(problems, "bit depth", facts.bits, 10, "10 bits");
  expect(problems, "packing", facts.packing, 1, "filled to 32 bits, method A");
  expect(problems, "encoding", facts.encoding, 0, "none");
  // Held against the file's own image offset, not 2048: a header that gives 8192 in both fields
  // gets one problem, from the check above, and not a second for the same cause.
  expect(problems, "data offset", facts.data_offset, facts.image_offset, "the image's offset");
  if (facts.width == 0 || facts.height == 0) {
    problems.push_back("a size of " + size_text(facts) + ", which holds no picture");
  } else {
    // Two 32-bit fields' product fits 64 bits unsigned; four bytes a pixel
    // may not, nor fit a file.
    const std::uint64_t pixels = std::uint64_t{facts.width} * facts.height;
    // Signed, as a file may be shorter than the offset its header gives; the negative result then
    // matches no picture size and is reported below.
    const std::int64_t after_header = file_bytes - std::int64_t{facts.image_offset};
    // This bound comes before the multiplication by 4, which could otherwise overflow. A 1920x1080
    // picture has 2073600 pixels, hence 8294400 bytes after the header, and a file of 8296448
    // bytes passes.
    if (pixels > static_cast<std::uint64_t>(largest_dpx_file) / 4) {
      problems.push_back("a " + size_text(facts) + " picture is larger than a DPX file can be");
    } else if (static_cast<std::int64_t>(pixels) * 4 != after_header) {
      problems.push_back("a " + size_text(facts) + " picture is " + std::to_string(pixels * 4) +
                         " bytes after the header, but the file has " +
                         std::to_string(after_header));
    }
  }
  return problems;
}

std::vector<std::string> conversion_differences(const DpxFacts& found, const DpxFacts& conversion,
                                                bool creator_chosen) {
  std::vector<std::string> problems;
  const auto differs = [&](const std::string& what, const std::string& value,
                           const std::string& conversions, const char* verb = "is") {
    if (value != conversions) {
      problems.push_back(what + " " + value + ", but the conversion's " + verb + " " + conversions);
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
  differs("frame rate", rate_text(found.frame_rate), rate_text(conversion.frame_rate));
  const std::optional<FrameRate> rate =
      conversion.frame_rate ? frame_rate_of(*conversion.frame_rate) : std::nullopt;
  const auto timecode_text = [&](const std::optional<std::uint32_t>& bcd) {
    const std::optional<Timecode> timecode =
        bcd && rate ? timecode_of_bcd(*bcd, *rate) : std::nullopt;
    return timecode ? timecode->text() : field(bcd);
  };
  differs("time code", timecode_text(found.time_code), timecode_text(conversion.time_code));
  differs("user bits", field(found.user_bits), field(conversion.user_bits), "are");
  for (std::size_t i = creator_chosen ? 0 : 1; i < dpx_text_count; ++i) {
    differs(std::string(dpx_text_fields()[i].name), quoted(found.texts[i]),
            quoted(conversion.texts[i]));
  }
  return problems;
}

void SequenceCheck::add(const DpxFacts& facts, std::optional<std::int64_t> number,
                        std::vector<std::string>& problems) {
  if (number && facts.frame_position != std::optional<std::uint32_t>(*number)) {
    problems.push_back((facts.frame_position
                            ? "frame position " + std::to_string(*facts.frame_position)
                            : std::string("no frame position")) +
                       ", but its name says " + std::to_string(*number));
  }
  if (!first_) {
    first_ = facts;
    first_number_ = number;
    rate_ = facts.frame_rate ? frame_rate_of(*facts.frame_rate) : std::nullopt;
  } else {
    const DpxFacts& first = *first_;
    const auto differs = [&](const std::string& what, const std::string& value,
                             const std::string& firsts) {
      if (value != firsts) {
        problems.push_back(what + " " + value + ", but the first file's is " + firsts);
      }
    };
    differs("size", size_text(facts), size_text(first));
    differs("frame rate", rate_text(facts.frame_rate), rate_text(first.frame_rate));
    differs("transfer", std::to_string(facts.transfer), std::to_string(first.transfer));
    differs("colorimetry", std::to_string(facts.colorimetry), std::to_string(first.colorimetry));
    const bool numbered = number && first_number_;
    if (numbered ? !same_source(facts.source_name, first.source_name, *number - *first_number_)
                 : facts.source_name != first.source_name) {
      problems.push_back("source name " + quoted(facts.source_name) + ", but the first file's is " +
                         quoted(first.source_name));
    }
  }
  if (!rate_ || !first_->time_code) {
    return; // the delivery counts no time code
  }
  if (!facts.time_code) {
    problems.push_back("no time code, but the first file has one");
    return;
  }
  const std::optional<Timecode> timecode = timecode_of_bcd(*facts.time_code, *rate_);
  if (!timecode) {
    problems.push_back("time code " + hex(*facts.time_code) + " is no time code at " +
                       rate_text(first_->frame_rate) + " frames a second");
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
      problems.push_back("time code " + timecode->text() + ", but " +
                         timecode_after(last_->timecode, counted - last_->number, *rate_).text() +
                         " runs on from the file before");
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
