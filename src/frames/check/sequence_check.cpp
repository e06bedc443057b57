#include "check/sequence_check.hpp"

#include "check/dpx_words.hpp"
#include "media/dpx_requirements.hpp"
#include "text/whole_number.hpp"

#include <algorithm>
#include <cctype>

namespace bitrell::frames {

namespace {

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
  const std::optional<std::int64_t> value =
      at == end || after_letter
          ? std::nullopt
          : whole_number(std::string_view(name).substr(at, end - at), 0, largest_frame);
  if (!value) {
    return std::nullopt;
  }
  return NameNumber{at, end - at, *value};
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

void SequenceCheck::check_position(const DpxFacts& facts, std::optional<std::int64_t> number,
                                   std::vector<FileProblem>& problems) {
  // An undefined frame position is no problem: many writers leave it so.
  if (number && facts.frame_position && *facts.frame_position != *number) {
    const std::int64_t past = std::int64_t{*facts.frame_position} - *number;
    problems.push_back({"frame position " + std::to_string(*facts.frame_position) +
                            ", but its name says " + std::to_string(*number),
                        "frame position its name's number " + std::string(past < 0 ? "- " : "+ ") +
                            std::to_string(past < 0 ? -past : past)});
  }
}

void SequenceCheck::compare_with_first(const DpxFacts& facts, std::optional<std::int64_t> number,
                                       std::vector<FileProblem>& problems) const {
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
    problems.push_back({"source name " + quoted(facts.source_name) + ", but the first file's is " +
                            quoted(first.source_name),
                        {}});
  }
}

void SequenceCheck::add(const DpxFacts& facts, std::optional<std::int64_t> number,
                        std::vector<FileProblem>& problems) {
  check_position(facts, number, problems);
  last_time_code_ = facts.time_code;
  ++files_;
  if (!first_) {
    first_ = facts;
    first_number_ = number;
    rate_ = facts.frame_rate ? frame_rate_of(*facts.frame_rate) : std::nullopt;
  } else {
    compare_with_first(facts, number, problems);
  }
  check_time_code(facts, number, problems);
}

void SequenceCheck::check_time_code(const DpxFacts& facts, std::optional<std::int64_t> number,
                                    std::vector<FileProblem>& problems) {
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
