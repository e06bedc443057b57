#include "frame_set.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <unordered_map>

namespace bitrell::frames {

namespace {

using Char = fs::path::value_type;

// Frame numbers and widths stay far from overflow; a range may name at most
// this many frames, so that a slip of the finger cannot exhaust memory.
constexpr std::int64_t largest_frame = 999999999999999;
constexpr int widest_number = 15;
constexpr std::size_t most_frames = 10000000;

bool is_digit(Char c) { return c >= '0' && c <= '9'; }
bool is_separator(Char c) { return c == '/' || c == fs::path::preferred_separator; }

// The endings are ASCII, which every native encoding spells the same.
bool ends_with(const NativeString& text, std::string_view ascii_ending) {
  return text.size() >= ascii_ending.size() &&
         std::equal(ascii_ending.begin(), ascii_ending.end(),
                    text.end() - static_cast<std::ptrdiff_t>(ascii_ending.size()),
                    [](char a, Char b) { return static_cast<Char>(a) == b; });
}

// A whole number of digits only, within bounds.
bool parse_number(std::string_view text, std::int64_t& value) {
  if (text.empty() || text.size() > widest_number ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value <= largest_frame;
}

} // namespace

std::string display(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path path_of(std::string_view bytes) {
  return fs::path(std::u8string(bytes.begin(), bytes.end()));
}

fs::path FramePattern::path(std::int64_t frame) const {
  NativeString digits = fs::path(std::to_string(frame)).native();
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), Char('0'));
  }
  return fs::path(head + digits + tail);
}

fs::path FramePattern::folder() const {
  const fs::path parent = fs::path(head + Char('0') + tail).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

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
  std::int64_t frame = 0;
  if (!parse_number(display(fs::path(digits)), frame) || path(frame).filename().native() != name) {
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
        std::int64_t digits = 1;
        if (padding.size() >= 2 && !parse_number(display(fs::path(padding.substr(1))), digits)) {
          digits = 0; // too wide: refused below
        }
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
  if (parse.error.empty() && (width < 1 || width > widest_number)) {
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
      if (!parse_number(item.substr(x + 1), step) || step < 1) {
        return fail("a bad step");
      }
      item = item.substr(0, x);
    }
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (const auto dash = item.find('-'); dash != std::string_view::npos) {
      if (!parse_number(item.substr(0, dash), first) ||
          !parse_number(item.substr(dash + 1), last)) {
        return fail("a bad range");
      }
      if (last < first) {
        return fail("a range that runs backwards");
      }
    } else if (!parse_number(item, first)) {
      return fail("a bad frame number");
    } else {
      last = first;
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

fs::path output_file_name(const fs::path& frame_name) {
  NativeString name = frame_name.filename().native();
  if (ends_with(name, frame_ending)) {
    name.resize(name.size() - frame_ending.size());
  }
  name.append(output_ending.begin(), output_ending.end()); // ASCII, as every encoding spells it
  return fs::path(std::move(name));
}

fs::path relative_under(const fs::path& path) {
  fs::path kept;
  bool leading = true;
  for (const fs::path& part : path.lexically_normal().relative_path()) {
    if (leading && (part == ".." || part == ".")) {
      continue;
    }
    leading = false;
    if (!part.empty() && part != ".") {
      kept /= part;
    }
  }
  return kept;
}

std::vector<fs::path> list_paths(std::string_view content, bool null_separated) {
  std::vector<fs::path> paths;
  const char separator = null_separated ? '\0' : '\n';
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = std::min(content.find(separator, start), content.size());
    if (end > start) {
      paths.push_back(path_of(content.substr(start, end - start)));
    }
    start = end + 1;
  }
  return paths;
}

namespace {

// Where outputs go: beside their frames, or under the -o folder at the frames'
// folder's place relative to what was named.
struct Placer {
  const std::optional<fs::path>& output;
  fs::path folder_for(const fs::path& folder, const fs::path& relative) const {
    return output ? *output / relative : folder;
  }
  fs::path place(const fs::path& frame, const fs::path& relative_folder) const {
    return folder_for(frame.parent_path(), relative_folder) / output_file_name(frame);
  }
};

// Every *.rgba16 under `folder`, links followed; a link back to a folder being
// searched is a loop: named, not followed.
void search(const fs::path& folder, const fs::path& relative, std::vector<fs::path>& ancestors,
            const Placer& placer, FrameSet& set) {
  std::error_code error;
  const auto cannot_search = [&] {
    set.warnings.push_back("cannot search " + display(folder) + ": " + error.message());
    set.incomplete_search = true;
  };
  fs::directory_iterator entries(folder, error);
  if (error) {
    return cannot_search();
  }
  const fs::path out_folder = placer.folder_for(folder, relative);
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    const fs::path name = entry.path().filename();
    std::error_code ignored;
    if (entry.is_directory(ignored)) {
      if (entry.is_symlink(ignored) &&
          std::any_of(ancestors.begin(), ancestors.end(), [&](const fs::path& ancestor) {
            std::error_code unknown;
            return fs::equivalent(entry.path(), ancestor, unknown);
          })) {
        set.warnings.push_back("not following " + display(entry.path()) +
                               ": a link back to a folder it is in");
        continue;
      }
      ancestors.push_back(entry.path());
      search(entry.path(), relative / name, ancestors, placer, set);
      ancestors.pop_back();
    } else if (ends_with(name.native(), frame_ending)) {
      set.frames.push_back({entry.path(), out_folder / output_file_name(name), {}});
    }
  }
  if (error) {
    cannot_search();
  }
}

// The frames of a pattern: those of the ranges, or else those that exist.
std::string pattern_frames(const fs::path& named, const FramePattern& pattern,
                           const std::optional<FramePattern>& out,
                           const std::vector<std::int64_t>* ranges, const Placer& placer,
                           FrameSet& set) {
  std::vector<std::int64_t> numbers;
  if (ranges) {
    numbers = *ranges;
  } else {
    std::error_code error;
    for (fs::directory_iterator entries(pattern.folder(), error), end; !error && entries != end;
         entries.increment(error)) {
      if (const auto frame = pattern.match(entries->path().filename().native())) {
        numbers.push_back(*frame);
      }
    }
    if (numbers.empty()) {
      return "no frames match " + display(named) + (error ? ": " + error.message() : "");
    }
  }
  for (const std::int64_t number : numbers) {
    const fs::path frame = pattern.path(number);
    set.frames.push_back({frame, out ? out->path(number) : placer.place(frame, {}), {}});
  }
  return {};
}

} // namespace

std::string gather(const Request& request, ListReader read_list, FrameSet& set) {
  const Placer placer{request.output};
  std::optional<RangeParse> ranges;
  if (request.frame_ranges) {
    ranges = parse_ranges(*request.frame_ranges);
    if (!ranges->error.empty()) {
      return ranges->error;
    }
  }
  // Names that exist are what they are; others may be patterns. Each is taken
  // in its plain spelling (frames, ./frames and frames/ are one folder), so that
  // a frame named twice is seen to be one frame.
  std::vector<std::pair<fs::path, FramePattern>> patterns;
  std::vector<fs::path> plain;
  for (const fs::path& named : request.names) {
    const fs::path name = named.lexically_normal();
    std::error_code error;
    if (fs::exists(name, error)) {
      plain.push_back(name);
      continue;
    }
    PatternParse parse = parse_pattern(name.native());
    if (!parse.is_pattern) {
      // A frame that is gone is a frame that fails, named with the others (a job
      // handed a list whose frame was deleted meanwhile); anything else is a typo.
      if (ends_with(name.native(), frame_ending)) {
        plain.push_back(name);
        continue;
      }
      return "no such file or folder: " + display(name);
    }
    if (!parse.error.empty()) {
      return parse.error + ": " + display(name);
    }
    patterns.emplace_back(name, std::move(parse.pattern));
  }
  if (ranges && patterns.empty()) {
    return "--frames needs a frame-sequence pattern (shot.%04d.rgba16 or shot.####.rgba16)";
  }
  std::optional<FramePattern> output_pattern;
  if (request.output && !patterns.empty()) {
    PatternParse parse = parse_pattern(request.output->native());
    if (parse.is_pattern) {
      if (!parse.error.empty()) {
        return parse.error + ": " + display(*request.output);
      }
      if (!plain.empty() || !request.lists.empty()) {
        return "an output pattern (-o) takes only frame-sequence patterns";
      }
      output_pattern = std::move(parse.pattern);
    }
  }

  for (const fs::path& name : plain) {
    std::error_code error;
    if (fs::is_directory(name, error)) {
      const std::size_t before = set.frames.size();
      std::vector<fs::path> ancestors{name};
      search(name, {}, ancestors, placer, set);
      if (set.frames.size() == before && !set.incomplete_search) {
        return "no frames (*.rgba16) under " + display(name);
      }
    } else {
      set.frames.push_back({name, placer.place(name, {}), {}});
    }
  }
  for (const fs::path& list : request.lists) {
    std::string content;
    if (!read_list(list, content)) {
      return "cannot read the list " + display(list);
    }
    for (const fs::path& listed : list_paths(content, request.null_separated)) {
      const fs::path frame = listed.lexically_normal();
      set.frames.push_back({frame, placer.place(frame, relative_under(frame).parent_path()), {}});
    }
  }
  for (const auto& [named, pattern] : patterns) {
    if (std::string error = pattern_frames(named, pattern, output_pattern,
                                           ranges ? &ranges->frames : nullptr, placer, set);
        !error.empty()) {
      return error;
    }
  }

  // Path order, each frame once (the first naming of it decides its output).
  std::stable_sort(set.frames.begin(), set.frames.end(), [](const Frame& a, const Frame& b) {
    return a.input.native() < b.input.native();
  });
  set.frames.erase(std::unique(set.frames.begin(), set.frames.end(),
                               [](const Frame& a, const Frame& b) {
                                 return a.input.native() == b.input.native();
                               }),
                   set.frames.end());
  std::unordered_map<NativeString, const Frame*> owners;
  for (Frame& frame : set.frames) {
    const auto [owner, first] = owners.emplace(frame.output.native(), &frame);
    if (!first) {
      frame.conflict = "its output " + display(frame.output) + " is also that of " +
                       display(owner->second->input);
    }
  }
  return {};
}

Slice slice_of(std::size_t count, std::int64_t index, std::int64_t slices) {
  const auto n = static_cast<std::uint64_t>(count);
  const auto i = static_cast<std::uint64_t>(index);
  const auto s = static_cast<std::uint64_t>(slices);
  return {static_cast<std::size_t>(i * n / s), static_cast<std::size_t>((i + 1) * n / s)};
}

bool parse_slice(std::string_view text, std::int64_t& index, std::int64_t& slices) {
  const auto slash = text.find('/');
  return slash != std::string_view::npos && parse_number(text.substr(0, slash), index) &&
         parse_number(text.substr(slash + 1), slices) && slices >= 1 && index < slices;
}

} // namespace bitrell::frames
