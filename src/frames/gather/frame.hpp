#pragma once

// A frame of a batch: its input, where its output goes, and what gathering
// saw of both.

#include "system_io.hpp"
#include "text/sequence.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// What gathering saw of a file, kept small (each frame holds two): its kind,
/// size and modification time, when it was looked at.
class Glance {
public:
  Glance() = default;
  explicit Glance(const PathInfo& info) noexcept
      : size_(info.size), seconds_(info.modified.seconds), nanoseconds_(info.modified.nanoseconds),
        kind_(info.kind), exists_(info.exists), taken_(true) {}
  /// Whether the file was looked at.
  [[nodiscard]] bool taken() const noexcept { return taken_; }
  /// What was seen, but for the file's identity and links.
  [[nodiscard]] PathInfo info() const noexcept {
    PathInfo seen;
    seen.exists = exists_;
    seen.kind = kind_;
    seen.size = size_;
    seen.modified = {seconds_, nanoseconds_};
    return seen;
  }

private:
  std::int64_t size_ = 0;
  std::int64_t seconds_ = 0;
  std::int32_t nanoseconds_ = 0;
  FileKind kind_ = FileKind::other;
  bool exists_ = false;
  bool taken_ = false;
};

struct Frame {
  fs::path input;
  fs::path output;
  /// Why the frame fails without being tried: an earlier frame has the same
  /// output, or a sequence lacks it.
  std::string failure;
  /// The output's folder was listed and holds no such name: no need to look.
  bool output_absent = false;
  /// Its output's number, when it is a frame of a sequence named by a pattern:
  /// the frame's own, moved by --offset.
  std::optional<std::int64_t> number;
  /// The frame's and its output's status as they were gathered, where they were
  /// looked at then: a rerun's frame is not looked at twice.
  Glance input_seen;
  Glance output_seen;
};

/// The names that output folders held when they were listed, by folder (a
/// folder that is missing or could not be listed holds none).
using OutputFolders = std::map<fs::path, std::vector<NativeString>>;

} // namespace bitrell::frames
