#include "gather/frame_set.hpp"

#include "gather/frame_identity.hpp"

#include "system_io.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <system_error>

namespace bitrell::frames {

namespace {

using Char = fs::path::value_type;

// The endings are ASCII, which every native encoding spells the same; a name's
// ending matches in any case, as a user on any system writes it.
bool ends_with(const NativeString& text, std::string_view lower_ending) {
  return text.size() >= lower_ending.size() &&
         std::equal(lower_ending.begin(), lower_ending.end(),
                    text.end() - static_cast<std::ptrdiff_t>(lower_ending.size()),
                    [](char a, Char b) { return static_cast<Char>(a) == ascii_lower(b); });
}

} // namespace

bool has_frame_ending(const NativeString& name, std::string_view ending) {
  return ends_with(name, ending);
}

fs::path output_file_name(const fs::path& frame_name, std::string_view ending) {
  NativeString name = frame_name.filename().native();
  bool upper = false; // the frame's ending in capitals: so is the output's
  if (has_frame_ending(name)) {
    upper = std::all_of(name.end() - static_cast<std::ptrdiff_t>(frame_ending.size()), name.end(),
                        [](Char c) { return !(c >= 'a' && c <= 'z'); });
    name.resize(name.size() - frame_ending.size());
  }
  for (const char c : ending) { // ASCII, as every encoding spells it
    name += static_cast<Char>(upper && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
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
  std::string_view ending;
  std::string_view frame_ending; // what a folder's frames' names end in
  fs::path folder_for(const fs::path& folder, const fs::path& relative) const {
    return output ? *output / relative : folder;
  }
  fs::path name_for(const fs::path& frame) const { return output_file_name(frame, ending); }
  fs::path place(const fs::path& frame, const fs::path& relative_folder) const {
    return folder_for(frame.parent_path(), relative_folder) / name_for(frame);
  }
};

// Every *.rgba16 under `folder`, links followed; a link to a folder that holds
// the one being searched (one it came through, or one above the folder named)
// is a loop: named, not followed.
void search(const fs::path& folder, const fs::path& relative, std::vector<fs::path>& ancestors,
            const Placer& placer, FrameSet& set) {
  std::error_code error;
  const auto cannot_search = [&] { set.unsearched.push_back({folder, error.message()}); };
  fs::directory_iterator entries(folder, error);
  if (error) {
    return cannot_search();
  }
  const fs::path out_folder = placer.folder_for(folder, relative);
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    const fs::path name = entry.path().filename();
    std::error_code ignored;
    const bool link = entry.is_symlink(ignored); // from the listing: no call of its own
    set.through_links = set.through_links || link;
    if (entry.is_directory(ignored)) {
      if (link && std::any_of(ancestors.begin(), ancestors.end(), [&](const fs::path& ancestor) {
            std::error_code unknown;
            return fs::equivalent(entry.path(), ancestor, unknown);
          })) {
        set.warnings.push_back("not following " + escaped_path(entry.path()) +
                               ": a link back to a folder it is in");
        continue;
      }
      ancestors.push_back(entry.path());
      search(entry.path(), relative / name, ancestors, placer, set);
      ancestors.pop_back();
    } else if (has_frame_ending(name.native(), placer.frame_ending)) {
      set.frames.push_back(
          {entry.path(), out_folder / placer.name_for(name), {}, false, {}, {}, {}});
    }
  }
  if (error) {
    cannot_search();
  }
}

// The frames of a pattern: those of the ranges, or else every number from the
// first frame that exists to the last, those missing between them named as
// failed.
std::string pattern_frames(const fs::path& named, const FramePattern& pattern,
                           const std::optional<FramePattern>& out, std::int64_t offset,
                           const std::vector<std::int64_t>* ranges, const Placer& placer,
                           FrameSet& set) {
  std::string refusal;
  const auto add = [&](std::int64_t number, std::string failure) {
    const fs::path frame = pattern.path(number);
    const std::int64_t numbered = number + offset;
    if (numbered < 0 && refusal.empty()) {
      refusal = "--offset " + std::to_string(offset) + " gives the frame " + escaped_path(frame) +
                " the number " + std::to_string(numbered) + ", below 0";
    }
    set.frames.push_back({frame,
                          out ? out->path(numbered) : placer.place(frame, {}),
                          std::move(failure),
                          false,
                          numbered,
                          {},
                          {}});
  };
  if (ranges) {
    for (const std::int64_t number : *ranges) {
      add(number, {});
    }
    return refusal;
  }
  std::set<std::int64_t> found;
  std::error_code error;
  for (fs::directory_iterator entries(pattern.folder(), error), end; !error && entries != end;
       entries.increment(error)) {
    if (const auto frame = pattern.match(entries->path().filename().native())) {
      found.insert(*frame);
      std::error_code ignored;
      set.through_links = set.through_links || entries->is_symlink(ignored);
    }
  }
  if (found.empty()) {
    return "no frames match " + escaped_path(named) + (error ? ": " + error.message() : "");
  }
  const std::int64_t first = *found.begin();
  const std::int64_t last = *found.rbegin();
  if (static_cast<std::uint64_t>(last - first) >= most_frames) {
    return "the frames of " + escaped_path(named) + " run from " + std::to_string(first) + " to " +
           std::to_string(last) + ", more than 10,000,000: name them with --frames";
  }
  for (std::int64_t number = first; number <= last; ++number) {
    add(number, found.count(number) != 0 ? std::string() : "missing from the sequence");
  }
  return refusal;
}

// What the names of a request are: frames and folders that exist (and frames
// that are gone), and sequence patterns; the --frames ranges, and the output
// pattern, when there are.
struct Named {
  std::vector<fs::path> plain;
  std::vector<std::pair<fs::path, FramePattern>> patterns;
  std::optional<RangeParse> ranges;
  std::optional<FramePattern> output_pattern;
};

// Names that exist are what they are; others may be patterns. Each is taken
// in its plain spelling (frames, ./frames and frames/ are one folder), so that
// a frame named twice is seen to be one frame.
std::string classify_names(const Request& request, Named& named) {
  if (request.frame_ranges) {
    named.ranges = parse_ranges(*request.frame_ranges);
    if (!named.ranges->error.empty()) {
      return named.ranges->error;
    }
  }
  for (const fs::path& given : request.names) {
    const fs::path name = given.lexically_normal();
    std::error_code error;
    if (fs::exists(name, error)) {
      named.plain.push_back(name);
      continue;
    }
    PatternParse parse = parse_pattern(name.native());
    if (!parse.is_pattern) {
      // A frame that is gone is a frame that fails, named with the others (a job
      // handed a list whose frame was deleted meanwhile); anything else is a typo.
      if (has_frame_ending(name.native(), request.input_ending)) {
        named.plain.push_back(name);
        continue;
      }
      return "no such file or folder: " + escaped_path(name);
    }
    if (!parse.error.empty()) {
      return parse.error + ": " + escaped_path(name);
    }
    named.patterns.emplace_back(name, std::move(parse.pattern));
  }
  for (const char* option :
       {named.ranges ? "--frames" : nullptr, request.offset != 0 ? "--offset" : nullptr}) {
    if (option != nullptr && named.patterns.empty()) {
      return std::string(option) +
             " needs a frame-sequence pattern (shot.%04d.rgba16 or shot.####.rgba16)";
    }
  }
  // An output pattern numbers its outputs by the frames': it needs frames with
  // numbers. A folder that exists is a folder, whatever its name.
  if (request.output) {
    PatternParse parse = parse_pattern(request.output->native());
    std::error_code error;
    if (parse.is_pattern &&
        (!named.patterns.empty() || !fs::is_directory(*request.output, error))) {
      if (!parse.error.empty()) {
        return parse.error + ": " + escaped_path(*request.output);
      }
      if (named.patterns.empty() || !named.plain.empty() || !request.lists.empty()) {
        return "an output pattern (-o " + escaped_path(*request.output) +
               ") takes only frame-sequence patterns";
      }
      named.output_pattern = std::move(parse.pattern);
    }
  }
  return {};
}

// A frame named as it is, or the frames of a folder searched.
std::string add_plain(const fs::path& name, const Placer& placer, FrameSet& set) {
  std::error_code error;
  if (!fs::is_directory(name, error)) {
    set.frames.push_back({name, placer.place(name, {}), {}, false, {}, {}, {}});
    return {};
  }
  const std::size_t before = set.frames.size();
  // The folder and every folder that holds it: a link to any is a loop.
  std::vector<fs::path> ancestors{name};
  for (fs::path above = fs::absolute(name, error).lexically_normal().parent_path();
       !error && !above.empty(); above = above.parent_path()) {
    ancestors.insert(ancestors.begin(), above);
    if (above == above.parent_path()) {
      break;
    }
  }
  const std::size_t unsearched = set.unsearched.size();
  search(name, {}, ancestors, placer, set);
  if (set.frames.size() == before && set.unsearched.size() == unsearched) {
    return "no frames (*.rgba16) under " + escaped_path(name);
  }
  return {};
}

// The frames of a list, each placed at its path as written.
std::string add_list(const fs::path& list, ListReader read_list, bool null_separated,
                     const Placer& placer, FrameSet& set) {
  std::string content;
  if (!read_list(list, content)) {
    return "cannot read the list " + escaped_path(list);
  }
  for (const fs::path& listed : list_paths(content, null_separated)) {
    const fs::path frame = listed.lexically_normal();
    set.frames.push_back(
        {frame, placer.place(frame, relative_under(frame).parent_path()), {}, false, {}, {}, {}});
  }
  return {};
}

// Path order, each path once (the first naming of it decides its output), but
// for a sequence's frames, which come in the order of their numbers where the
// text of their pattern stands among the paths (x.%d's frame 9 before its 10):
// the order found first, then each frame moved once into its place.
void sort_frames(FrameSet& set, const std::vector<const NativeString*>& sequence_of) {
  std::vector<std::size_t> order(set.frames.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto text_of = [&](std::size_t i) -> const NativeString& {
    return sequence_of[i] == nullptr ? set.frames[i].input.native() : *sequence_of[i];
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (const int order_of_text = text_of(a).compare(text_of(b)); order_of_text != 0) {
      return order_of_text < 0;
    }
    // One pattern's frames (or one path): by number, where they have one.
    return sequence_of[a] != nullptr && sequence_of[b] != nullptr &&
           *set.frames[a].number < *set.frames[b].number;
  });
  std::vector<Frame> sorted;
  sorted.reserve(order.size());
  for (const std::size_t i : order) {
    if (sorted.empty() || sorted.back().input.native() != set.frames[i].input.native()) {
      sorted.push_back(std::move(set.frames[i]));
    }
  }
  set.frames = std::move(sorted);
}

} // namespace

std::string gather(const Request& request, ListReader read_list, FrameSet& set) {
  Named named;
  if (std::string error = classify_names(request, named); !error.empty()) {
    return error;
  }
  const Placer placer{request.output, request.output_ending, request.input_ending};
  for (const fs::path& name : named.plain) {
    if (std::string error = add_plain(name, placer, set); !error.empty()) {
      return error;
    }
  }
  for (const fs::path& list : request.lists) {
    if (std::string error = add_list(list, read_list, request.null_separated, placer, set);
        !error.empty()) {
      return error;
    }
  }
  const std::vector<std::int64_t>* ranges = named.ranges ? &named.ranges->frames : nullptr;
  // Each frame's pattern's text, none for frames named otherwise.
  std::vector<const NativeString*> sequence_of(set.frames.size(), nullptr);
  for (const auto& [name, pattern] : named.patterns) {
    if (std::string error = pattern_frames(name, pattern, named.output_pattern, request.offset,
                                           ranges, placer, set);
        !error.empty()) {
      return error;
    }
    sequence_of.resize(set.frames.size(), &name.native());
  }
  sort_frames(set, sequence_of);
  if (set.frames.empty() && set.unsearched.empty()) {
    return "no frames named";
  }
  return identify(set.frames,
                  request.names.size() > 1 || !request.lists.empty() || ranges != nullptr ||
                      set.through_links,
                  set.output_folders);
}

} // namespace bitrell::frames
