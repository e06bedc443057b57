#include "text/sequence.hpp"

#include "text/path_text.hpp"
#include "text/whole_number.hpp"

#include <algorithm>
#include <charconv>

namespace bitrell::frames {

namespace {

using Char = fs::path::value_type;

bool is_digit(Char c) { return c >= '0' && c <= '9'; }

// A frame number, or a width, a step or a slice's numbers.
std::optional<std::int64_t> parse_number(std::string_view text) {
  return text.size() <= static_cast<std::size_t>(largest_frame_digits)
             ? whole_number(text, 0, largest_frame)
             : std::nullopt;
}

} // namespace

std::optional<NumberedFile> numbered_file(const fs::path& file) {
  const NativeString name = file.filename().native();
  const NativeString stem = file.filename().stem().native();
  std::size_t digits_at = stem.size();
  while (digits_at > 0 && is_digit(stem[digits_at - 1])) {
    --digits_at;
  }
  if (digits_at == stem.size()) {
    return std::nullopt;
  }
  if (digits_at > 0) {
    const Char before = stem[digits_at - 1];
    if ((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z')) {
      return std::nullopt;
    }
  }
  std::string digits;
  for (std::size_t at = digits_at; at < stem.size(); ++at) {
    digits += static_cast<char>(stem[at]);
  }
  const std::optional<std::int64_t> number = parse_number(digits);
  if (!number) {
    return std::nullopt;
  }
  NumberedFile numbered;
  numbered.number = *number;
  const NativeString before(stem, 0, digits_at);
  numbered.pattern.head =
      file.parent_path().empty() ? before : (file.parent_path() / before).native();
  numbered.pattern.tail = name.substr(stem.size());
  numbered.pattern.width = static_cast<int>(stem.size() - digits_at);
  return numbered;
}

std::optional<std::int64_t> number_in_name(const fs::path& name) {
  const std::optional<NumberedFile> numbered = numbered_file(name);
  return numbered ? std::optional(numbered->number) : std::nullopt;
}

fs::path FramePattern::path(std::int64_t frame) const {
  NativeString digits = fs::path(std::to_string(frame)).native();
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), Char('0'));
  }
  return fs::path(head + digits + tail);
}

fs::path FramePattern::folder() const { return folder_of(fs::path(head + Char('0') + tail)); }

std::optional<std::int64_t> FramePattern::match(const NativeString& name) const {
  // The part of the head in the file's name: "shot." of "plates/shot.".
  const NativeString file_head = fs::path(head).filename().native();
  if (name.size() <= file_head.size() + tail.size() ||
      name.compare(0, file_head.size(), file_head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  const NativeString digits =
      name.substr(file_head.size(), name.size() - file_head.size() - tail.size());
  const std::optional<std::int64_t> frame = parse_number(path_bytes(fs::path(digits)));
  if (!frame || path(*frame).filename().native() != name) {
    return std::nullopt; // not as this pattern writes the number: 007 for %d, or 12 for %04d
  }
  return frame;
}

PatternParse parse_pattern(const NativeString& text) {
  PatternParse parse;
  NativeString literal; // the text with %% as %, in case it is a pattern
  std::size_t number_at = NativeString::npos;
  int width = 0;
  const auto found = [&](int digits) {
    if (number_at != NativeString::npos) {
      parse.error = "more than one frame number in the pattern";
    }
    number_at = literal.size();
    width = digits;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Char c = text[i];
    if (c == '#') {
      std::size_t run = i;
      while (run < text.size() && text[run] == '#') {
        ++run;
      }
      found(static_cast<int>(run - i));
      i = run - 1;
    } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      literal += c;
      ++i;
    } else if (c == '%') {
      std::size_t end = i + 1;
      while (end < text.size() && is_digit(text[end])) {
        ++end;
      }
      if (end < text.size() && text[end] == 'd') {
        // Between % and d: nothing (%d), or 0 and a width (%04d).
        const NativeString padding = text.substr(i + 1, end - i - 1);
        if (!padding.empty() && (padding[0] != '0' || padding.size() < 2)) {
          parse.error = "write the frame number as %d or %0Nd (zero-padded to N digits)";
        }
        // A width too wide to read is 0: refused below.
        const std::int64_t digits =
            padding.size() < 2 ? 1
                               : parse_number(path_bytes(fs::path(padding.substr(1)))).value_or(0);
        found(static_cast<int>(digits));
        i = end;
      } else {
        literal += c;
      }
    } else {
      literal += c;
    }
  }
  if (number_at == NativeString::npos) {
    return parse; // a plain name
  }
  parse.is_pattern = true;
  if (parse.error.empty() && (width < 1 || width > largest_frame_digits)) {
    parse.error = "the frame number's width must be from 1 to 15 digits";
  }
  parse.pattern.head = literal.substr(0, number_at);
  parse.pattern.tail = literal.substr(number_at);
  if (parse.error.empty() &&
      std::any_of(parse.pattern.tail.begin(), parse.pattern.tail.end(), is_separator)) {
    parse.error = "the frame number must be in the file's name, not in a folder's";
  }
  parse.pattern.width = width;
  return parse;
}

RangeParse parse_ranges(std::string_view text) {
  RangeParse parse;
  const auto fail = [&](std::string why) {
    parse.frames.clear();
    parse.error = std::move(why) + " in --frames " + std::string(text) +
                  " (write 1001-1240, 1,3,10-20 or 10-20x2)";
    return parse;
  };
  if (text.empty()) {
    return fail("no frames");
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string_view item = text.substr(start, comma - start);
    start = comma + 1;
    std::int64_t step = 1;
    if (const auto x = item.find('x'); x != std::string_view::npos) {
      const std::optional<std::int64_t> given = parse_number(item.substr(x + 1));
      if (!given || *given < 1) {
        return fail("a bad step");
      }
      step = *given;
      item = item.substr(0, x);
    }
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (const auto dash = item.find('-'); dash != std::string_view::npos) {
      const std::optional<std::int64_t> from = parse_number(item.substr(0, dash));
      const std::optional<std::int64_t> to = parse_number(item.substr(dash + 1));
      if (!from || !to) {
        return fail("a bad range");
      }
      if (*to < *from) {
        return fail("a range that runs backwards");
      }
      first = *from;
      last = *to;
    } else if (const std::optional<std::int64_t> frame = parse_number(item); !frame) {
      return fail("a bad frame number");
    } else {
      first = last = *frame;
    }
    if (static_cast<std::size_t>((last - first) / step) + parse.frames.size() >= most_frames) {
      return fail("more than 10,000,000 frames");
    }
    for (std::int64_t frame = first; frame <= last; frame += step) {
      parse.frames.push_back(frame);
    }
  }
  return parse;
}

namespace {

// a * b / c, rounded down, for a <= c and c < 2^63, without overflow: the
// product is built a bit of `a` at a time, its remainder kept below c.
std::uint64_t scaled(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const std::uint64_t whole = b / c; // a * (whole * c + part) / c
  const std::uint64_t part = b % c;
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    quotient <<= 1;
    remainder <<= 1; // below 2c, which is below 2^64
    if (remainder >= c) {
      remainder -= c;
      ++quotient;
    }
    if (((a >> bit) & 1U) != 0) {
      remainder += part; // below 2c again
      if (remainder >= c) {
        remainder -= c;
        ++quotient;
      }
    }
  }
  return a * whole + quotient;
}

} // namespace

Slice slice_of(std::size_t count, std::int64_t index, std::int64_t slices) {
  const auto n = static_cast<std::uint64_t>(count);
  const auto i = static_cast<std::uint64_t>(index);
  const auto s = static_cast<std::uint64_t>(slices);
  return {static_cast<std::size_t>(scaled(i, n, s)), static_cast<std::size_t>(scaled(i + 1, n, s))};
}

std::optional<SliceOf> parse_slice(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::int64_t> index = parse_number(text.substr(0, slash));
  const std::optional<std::int64_t> slices = parse_number(text.substr(slash + 1));
  if (!index || !slices || *slices < 1 || *index >= *slices) {
    return std::nullopt;
  }
  return SliceOf{*index, *slices};
}

} // namespace bitrell::frames
