#include "frame_job.hpp"

#include "messages.hpp"

#include <map>
#include <set>
#include <system_error>

namespace bitrell::frames {

namespace {

// "Output file failed to write: No space left on device": the tool's message
// without its line break, and the system's reason when there is one.
std::string reason(const char* message, int error) {
  std::string text = message;
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  if (error != 0) {
    text += ": " + system_message(error);
  }
  return text;
}

Outcome failed(const char* message, int error) {
  return {Outcome::Kind::failed, reason(message, error), 0};
}

// The temporary output, created beside the output: its folder is made when
// missing (an output tree under -o grows as it is written). Created new, never
// opened: should two frames of the run reach one output by different names (two
// links to one folder), the second fails instead of writing into the first's file.
File create_temporary(const fs::path& temporary) {
  File out = File::create_new(temporary.c_str());
  // Whatever the failure, the folder is made (if it is not there) and the file
  // tried once more: another worker may be making the same folder right now, so
  // whether it exists is no guide. A failure for another reason fails again.
  if (!out.is_open() && !temporary.parent_path().empty()) {
    std::error_code ignored;
    fs::create_directories(temporary.parent_path(), ignored);
    out = File::create_new(temporary.c_str());
  }
  return out;
}

} // namespace

std::string temporary_marker(const std::string& host) { return ".partial-" + host + "-"; }

bool is_complete(const PathInfo& frame, const PathInfo& output) noexcept {
  return frame.exists && output.exists && output.kind == FileKind::regular &&
         output.modified_ns > frame.modified_ns && output.size == frame.size / 2;
}

namespace {

// The frame is looked at only when its output exists: most frames of a new run
// have none.
bool complete_with(const Frame& frame, const PathInfo& output) {
  return output.exists && is_complete(path_info(frame.input.c_str()), output);
}

} // namespace

bool has_complete_output(const Frame& frame) {
  return complete_with(frame, path_info(frame.output.c_str()));
}

Outcome convert_frame(const Frame& frame, const ChunkBuffers& buffers, const JobContext& context) {
  namespace text = messages;
  if (!frame.conflict.empty()) {
    return {Outcome::Kind::failed, frame.conflict, 0};
  }
  const PathInfo output = path_info(frame.output.c_str());
  if (!context.redo && complete_with(frame, output)) {
    return {Outcome::Kind::complete, {}, 0};
  }

  File in = File::open_for_reading(frame.input.c_str());
  if (!in.is_open()) {
    return failed(text::input_open_failed, in.error());
  }
  const PathInfo status = in.info();
  if (status.kind == FileKind::directory) {
    return failed(text::input_open_failed, static_cast<int>(std::errc::is_a_directory));
  }
  if (!status.exists || !has_size(status.kind)) {
    return failed(text::size_unknown, 0);
  }
  // The output replaces whatever it names: never the frame itself.
  if (output.exists && in.is_same_file(frame.output.c_str())) {
    return failed(text::same_file, 0);
  }
  // A regular file's size is in its status; a block device's is where it ends.
  const std::int64_t size = status.kind == FileKind::regular ? status.size : in.seek_end();
  if (size < 0 || (status.kind == FileKind::block && !in.rewind())) {
    return failed(text::size_unknown, 0);
  }

  fs::path temporary = frame.output;
  temporary += context.temporary_suffix;
  File out = create_temporary(temporary);
  if (!out.is_open()) {
    return failed(text::output_open_failed, out.error());
  }
  // From here the temporary file exists: every way out that does not rename it
  // removes it.
  const auto abandon = [&](Outcome outcome) {
    out.close();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return outcome;
  };

  std::int64_t counted = 0;
  const auto count = [&](std::int64_t bytes_read) {
    context.bytes_converted->fetch_add(bytes_read - counted, std::memory_order_relaxed);
    counted = bytes_read;
    return context.stop_requested() == 0;
  };
  const ConvertResult result = convert(in, out, size, buffers, context.pack_chunk, count);
  switch (result.status) {
  case ConvertStatus::done:
    break;
  case ConvertStatus::stopped:
    return abandon({Outcome::Kind::stopped,
                    "stopped by signal " + std::to_string(context.stop_requested()), 0});
  case ConvertStatus::read_failed:
    return abandon(failed(text::read_failed, result.error));
  case ConvertStatus::input_changed:
    return abandon(failed(text::input_changed, 0));
  case ConvertStatus::no_room:
  case ConvertStatus::write_failed:
    return abandon(failed(text::write_failed, result.error));
  }
  in.close();
  if (!out.close()) {
    return abandon(failed(text::close_failed, out.error()));
  }
  std::error_code error;
  fs::rename(temporary, frame.output, error);
  if (error) {
    return abandon({Outcome::Kind::failed, "Output file failed to rename: " + error.message(), 0});
  }
  return {Outcome::Kind::converted, {}, size};
}

std::vector<fs::path> remove_stale_temporaries(std::span<const Frame> frames,
                                               const std::string& host, std::int64_t own_pid,
                                               bool (*alive)(std::int64_t pid) noexcept) {
  // Each output folder is listed once; only names of these frames' outputs count.
  // One with this process's own id was left by an earlier process that had it:
  // this run has made none yet.
  std::map<fs::path, std::set<NativeString>> outputs;
  for (const Frame& frame : frames) {
    const fs::path folder = frame.output.parent_path();
    outputs[folder.empty() ? fs::path(".") : folder].insert(frame.output.filename().native());
  }
  const NativeString marker = fs::path(temporary_marker(host)).native();
  std::vector<fs::path> removed;
  for (const auto& [folder, names] : outputs) {
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
      const NativeString name = entries->path().filename().native();
      const auto at = name.rfind(marker);
      if (at == NativeString::npos || names.count(name.substr(0, at)) == 0) {
        continue;
      }
      const NativeString digits = name.substr(at + marker.size());
      std::int64_t pid = 0;
      bool number = !digits.empty() && digits.size() < 16;
      for (const auto c : digits) {
        number = number && c >= '0' && c <= '9';
        pid = pid * 10 + (c - '0');
      }
      if (number && (pid == own_pid || !alive(pid))) {
        std::error_code ignored;
        if (fs::remove(entries->path(), ignored)) {
          removed.push_back(entries->path());
        }
      }
    }
  }
  return removed;
}

} // namespace bitrell::frames
