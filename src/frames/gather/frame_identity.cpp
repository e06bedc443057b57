#include "gather/frame_identity.hpp"

#include "system_io.hpp"
#include "text/path_text.hpp"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace bitrell::frames {

namespace {

// The outputs' folders, each listed once: the names each holds, as they are
// (for the sweep) and folded to lower case, as a file system that
// ignores case would find them. The frames of one folder come together: the
// last folder is found again by the text before the name, without parsing.
class OutputListing {
public:
  explicit OutputListing(OutputFolders& listed) : listed_(listed) {}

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
    std::vector<NativeString>& exact = listed_[folder];
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
      exact.push_back(entries->path().filename().native());
      names.held.insert(folded(exact.back()));
    }
    // Unreadable (but for missing): every output of it is looked at.
    names.unknown = error && error != std::errc::no_such_file_or_directory;
  }

  OutputFolders& listed_;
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

// Each frame's input file, and the index of a frame of it.
using InputIndex = std::unordered_map<bitrell::FileId, std::size_t, FileIdHash>;

// The frames as they are: none moved, none dropped.
InputIndex index_inputs(std::vector<Frame>& frames) {
  InputIndex inputs;
  inputs.reserve(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Frame& frame = frames[i];
    const bitrell::PathInfo input = bitrell::path_info(frame.input.c_str());
    frame.input_seen = Glance(input);
    if (input.exists) {
      inputs.emplace(input.id, i);
    }
  }
  return inputs;
}

// Drops each frame named again (the same file and the same output place): the
// first in path order stays. Indexes the frames that stay.
InputIndex drop_aliases(std::vector<Frame>& frames) {
  InputIndex inputs;
  inputs.reserve(frames.size());
  OutputPlaces places;
  std::set<FrameKey> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const bitrell::PathInfo input = bitrell::path_info(frames[i].input.c_str());
    if (!input.exists || seen.insert(FrameKey{input.id, places.of(frames[i].output)}).second) {
      if (input.exists) {
        inputs.emplace(input.id, kept);
      }
      if (kept != i) {
        frames[kept] = std::move(frames[i]);
      }
      frames[kept].input_seen = Glance(input);
      ++kept;
    }
  }
  frames.resize(kept);
  return inputs;
}

// Whether two paths name one existing file at this moment.
bool same_file_now(const fs::path& a, const fs::path& b) {
  const bitrell::PathInfo first = bitrell::path_info(a.c_str());
  const bitrell::PathInfo second = bitrell::path_info(b.c_str());
  return first.exists && second.exists && first.id == second.id;
}

} // namespace

std::string identify(std::vector<Frame>& frames, bool aliased, OutputFolders& listed) {
  // Frames are dropped, if at all, before any is looked at by its place below:
  // from here on they stay where they are, and views into them hold.
  std::optional<InputIndex> inputs;
  if (aliased) {
    inputs = drop_aliases(frames);
  }
  OutputListing listing(listed);
  using Name = std::basic_string_view<fs::path::value_type>;
  std::unordered_map<Name, const Frame*> by_name;
  by_name.reserve(frames.size());
  std::unordered_map<bitrell::FileId, const Frame*, FileIdHash> by_file;
  for (Frame& frame : frames) {
    const Frame* owner = nullptr;
    if (const auto [at, first] = by_name.emplace(Name(frame.output.native()), &frame); !first) {
      owner = at->second;
    }
    frame.output_absent = !listing.may_hold(frame.output);
    if (!frame.output_absent) {
      const bitrell::PathInfo output = bitrell::path_info(frame.output.c_str());
      frame.output_seen = Glance(output);
      frame.output_absent = !output.exists;
      if (output.exists) {
        if (!inputs) {
          inputs = index_inputs(frames);
        }
        if (const auto input = inputs->find(output.id); input != inputs->end()) {
          return "the output " + escaped_path(frame.output) + " of " + escaped_path(frame.input) +
                 " is the frame " + escaped_path(frames[input->second].input);
        }
        // One file under two names; unless another run replaced the first
        // between the looks, and the file system gave a new file the id it
        // had freed: the two are looked at again, now.
        if (const auto [at, first] = by_file.emplace(output.id, &frame); !first && !owner) {
          if (same_file_now(at->second->output, frame.output)) {
            owner = at->second;
          } else {
            at->second = &frame;
          }
        }
      }
    }
    if (owner && frame.failure.empty()) {
      frame.failure =
          "its output " + path_bytes(frame.output) + " is also that of " + path_bytes(owner->input);
    }
  }
  return {};
}

} // namespace bitrell::frames
