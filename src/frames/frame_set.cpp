#include "frame_set.hpp"

#include "system_io.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace bitrell::frames {

namespace {

using Char = fs::path::value_type;

Char lower(Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c; }

// The endings are ASCII, which every native encoding spells the same; a name's
// ending matches in any case, as a user on any system writes it.
bool ends_with(const NativeString& text, std::string_view lower_ending) {
  return text.size() >= lower_ending.size() &&
         std::equal(lower_ending.begin(), lower_ending.end(),
                    text.end() - static_cast<std::ptrdiff_t>(lower_ending.size()),
                    [](char a, Char b) { return static_cast<Char>(a) == lower(b); });
}

// A name folded to lower case (ASCII), for finding it in a folder whose file
// system may ignore case.
NativeString folded(NativeString name) {
  std::transform(name.begin(), name.end(), name.begin(), lower);
  return name;
}

} // namespace

bool has_frame_ending(const NativeString& name) { return ends_with(name, frame_ending); }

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
        set.warnings.push_back("not following " + shown(entry.path()) +
                               ": a link back to a folder it is in");
        continue;
      }
      ancestors.push_back(entry.path());
      search(entry.path(), relative / name, ancestors, placer, set);
      ancestors.pop_back();
    } else if (has_frame_ending(name.native())) {
      set.frames.push_back({entry.path(), out_folder / placer.name_for(name), {}, false, {}});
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
                           const std::optional<FramePattern>& out,
                           const std::vector<std::int64_t>* ranges, const Placer& placer,
                           FrameSet& set) {
  const auto add = [&](std::int64_t number, std::string failure) {
    const fs::path frame = pattern.path(number);
    set.frames.push_back({frame, out ? out->path(number) : placer.place(frame, {}),
                          std::move(failure), false, number});
  };
  if (ranges) {
    for (const std::int64_t number : *ranges) {
      add(number, {});
    }
    return {};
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
    return "no frames match " + shown(named) + (error ? ": " + error.message() : "");
  }
  const std::int64_t first = *found.begin();
  const std::int64_t last = *found.rbegin();
  if (static_cast<std::uint64_t>(last - first) >= most_frames) {
    return "the frames of " + shown(named) + " run from " + std::to_string(first) + " to " +
           std::to_string(last) + ", more than 10,000,000: name them with --frames";
  }
  for (std::int64_t number = first; number <= last; ++number) {
    add(number, found.count(number) != 0 ? std::string() : "missing from the sequence");
  }
  return {};
}

// The outputs' folders, each listed once: the names each holds, as they are
// (FrameSet::output_folders) and folded to lower case, as a file system that
// ignores case would find them. The frames of one folder come together: the
// last folder is found again by the text before the name, without parsing.
class OutputListing {
public:
  explicit OutputListing(FrameSet& set) : set_(set) {}

  bool may_hold(const fs::path& output) {
    const NativeString& whole = output.native();
    const std::size_t name_at = name_start(whole);
    if (last_ == nullptr || whole.compare(0, name_at, last_prefix_) != 0) {
      fs::path folder = output.parent_path();
      if (folder.empty()) {
        folder = ".";
      }
      auto [at, added] = folders_.try_emplace(folder);
      if (added) {
        list(folder, at->second);
      }
      last_ = &at->second;
      last_prefix_ = whole.substr(0, name_at);
    }
    return last_->unknown || last_->held.count(folded(whole.substr(name_at))) != 0;
  }

private:
  struct Names {
    std::unordered_set<NativeString> held;
    bool unknown = false;
  };

  void list(const fs::path& folder, Names& names) {
    std::vector<NativeString>& exact = set_.output_folders[folder];
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
      exact.push_back(entries->path().filename().native());
      names.held.insert(folded(exact.back()));
    }
    // Unreadable (but for missing): every output of it is looked at.
    names.unknown = error && error != std::errc::no_such_file_or_directory;
  }

  FrameSet& set_;
  std::map<fs::path, Names> folders_;
  const Names* last_ = nullptr;
  NativeString last_prefix_; ///< last_'s outputs' paths up to their names
};

struct FileIdHash {
  std::size_t operator()(const bitrell::FileId& id) const noexcept {
    return std::hash<std::uint64_t>()(id.index * 31 + id.device);
  }
};

// Where an output goes, whatever the spelling of its folder: the folder's
// identity where it exists, else its absolute path; and the output's name.
struct OutputPlace {
  bitrell::FileId folder_id;
  NativeString folder_path; ///< for a folder yet to be made
  NativeString name;
};

// A frame as a file and the place of its output.
struct FrameKey {
  bitrell::FileId input;
  OutputPlace output;
  friend bool operator<(const FrameKey& a, const FrameKey& b) {
    const auto fields = [](const FrameKey& key) {
      return std::tie(key.input.device, key.input.index, key.output.folder_id.device,
                      key.output.folder_id.index, key.output.folder_path, key.output.name);
    };
    return fields(a) < fields(b);
  }
};

class OutputPlaces {
public:
  OutputPlace of(const fs::path& output) {
    fs::path folder = output.parent_path();
    if (folder.empty()) {
      folder = ".";
    }
    auto [at, added] = folders_.try_emplace(folder);
    if (added) {
      const bitrell::PathInfo info = bitrell::path_info(folder.c_str());
      std::error_code error;
      at->second =
          info.exists
              ? OutputPlace{info.id, {}, {}}
              : OutputPlace{{}, fs::absolute(folder, error).lexically_normal().native(), {}};
    }
    OutputPlace place = at->second;
    place.name = output.filename().native();
    return place;
  }

private:
  std::map<fs::path, OutputPlace> folders_;
};

// Each frame once: two namings are one frame when they are the same file (by
// any spelling or link) with the same output (its folder the same folder, by
// any spelling or link, and the same name); the first in path order stays. A
// link to a frame under a name of its own (a held frame) is a frame of its own,
// with its own output. Frames whose output is also another's are marked; an
// output that is a frame's input is refused, as writing it would destroy that
// frame before (or after) it is read.
//
// The frames' files are looked at only when they must be: when one may have
// been named twice (`aliased`: more than one name, a list, a range, a link), and
// once an output exists. One folder of new frames costs no call a frame: its
// entries have outputs of their own.
std::string identify(FrameSet& set, bool aliased) {
  std::unordered_map<bitrell::FileId, std::size_t, FileIdHash> inputs; // file -> a frame of it
  bool indexed = false;
  const auto index = [&] {
    if (indexed) {
      return;
    }
    indexed = true;
    inputs.reserve(set.frames.size());
    OutputPlaces places;
    std::set<FrameKey> seen;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < set.frames.size(); ++i) {
      const bitrell::PathInfo input = bitrell::path_info(set.frames[i].input.c_str());
      if (!input.exists || !aliased ||
          seen.insert(FrameKey{input.id, places.of(set.frames[i].output)}).second) {
        if (input.exists) {
          inputs.emplace(input.id, kept);
        }
        if (kept != i) {
          set.frames[kept] = std::move(set.frames[i]);
        }
        ++kept;
      }
    }
    set.frames.resize(kept);
  };
  if (aliased) {
    index(); // before any frame is looked up: this may remove some
  }

  OutputListing listing(set);
  using Name = std::basic_string_view<fs::path::value_type>;
  std::unordered_map<Name, const Frame*> by_name; // the frames stay where they are now
  by_name.reserve(set.frames.size());
  std::unordered_map<bitrell::FileId, const Frame*, FileIdHash> by_file;
  for (Frame& frame : set.frames) {
    const Frame* owner = nullptr;
    if (const auto [at, first] = by_name.emplace(Name(frame.output.native()), &frame); !first) {
      owner = at->second;
    }
    frame.output_absent = !listing.may_hold(frame.output);
    if (!frame.output_absent) {
      const bitrell::PathInfo output = bitrell::path_info(frame.output.c_str());
      frame.output_absent = !output.exists;
      if (output.exists) {
        index(); // without aliases, removes none
        if (const auto input = inputs.find(output.id); input != inputs.end()) {
          return "the output " + shown(frame.output) + " of " + shown(frame.input) +
                 " is the frame " + shown(set.frames[input->second].input);
        }
        if (const auto [at, first] = by_file.emplace(output.id, &frame); !first && !owner) {
          owner = at->second;
        }
      }
    }
    if (owner && frame.failure.empty()) {
      frame.failure =
          "its output " + display(frame.output) + " is also that of " + display(owner->input);
    }
  }
  return {};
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
std::string sort_names(const Request& request, Named& named) {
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
      if (has_frame_ending(name.native())) {
        named.plain.push_back(name);
        continue;
      }
      return "no such file or folder: " + shown(name);
    }
    if (!parse.error.empty()) {
      return parse.error + ": " + shown(name);
    }
    named.patterns.emplace_back(name, std::move(parse.pattern));
  }
  if (named.ranges && named.patterns.empty()) {
    return "--frames needs a frame-sequence pattern (shot.%04d.rgba16 or shot.####.rgba16)";
  }
  // An output pattern numbers its outputs by the frames': it needs frames with
  // numbers. A folder that exists is a folder, whatever its name.
  if (request.output) {
    PatternParse parse = parse_pattern(request.output->native());
    std::error_code error;
    if (parse.is_pattern &&
        (!named.patterns.empty() || !fs::is_directory(*request.output, error))) {
      if (!parse.error.empty()) {
        return parse.error + ": " + shown(*request.output);
      }
      if (named.patterns.empty() || !named.plain.empty() || !request.lists.empty()) {
        return "an output pattern (-o " + shown(*request.output) +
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
    set.frames.push_back({name, placer.place(name, {}), {}, false, {}});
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
    return "no frames (*.rgba16) under " + shown(name);
  }
  return {};
}

// The frames of a list, each placed at its path as written.
std::string add_list(const fs::path& list, ListReader read_list, bool null_separated,
                     const Placer& placer, FrameSet& set) {
  std::string content;
  if (!read_list(list, content)) {
    return "cannot read the list " + shown(list);
  }
  for (const fs::path& listed : list_paths(content, null_separated)) {
    const fs::path frame = listed.lexically_normal();
    set.frames.push_back(
        {frame, placer.place(frame, relative_under(frame).parent_path()), {}, false, {}});
  }
  return {};
}

// Path order, each path once (the first naming of it decides its output): the
// order found first, then each frame moved once into its place.
void sort_frames(FrameSet& set) {
  std::vector<std::size_t> order(set.frames.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return set.frames[a].input.native() < set.frames[b].input.native();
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
  if (std::string error = sort_names(request, named); !error.empty()) {
    return error;
  }
  const Placer placer{request.output, request.output_ending};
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
  for (const auto& [name, pattern] : named.patterns) {
    if (std::string error =
            pattern_frames(name, pattern, named.output_pattern, ranges, placer, set);
        !error.empty()) {
      return error;
    }
  }
  sort_frames(set);
  if (set.frames.empty() && set.unsearched.empty()) {
    return "no frames named";
  }
  return identify(set, request.names.size() > 1 || !request.lists.empty() || ranges != nullptr ||
                           set.through_links);
}

} // namespace bitrell::frames
