#include "frame_job.hpp"

#include "file_conversion.hpp"
#include "messages.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>
#include <thread>

namespace bitrell::frames {

namespace {

// The batch command's own words, beside the tool's (messages.hpp).
constexpr const char* input_shrank = "Input file shrank while it was read";
constexpr const char* input_changed = "Input file changed while it was read";
constexpr const char* time_failed = "Output file failed to take the frame's time";
constexpr const char* sync_failed = "Output file failed to sync";
constexpr const char* rename_failed = "Output file failed to rename";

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

Outcome failed(const Refusal& refusal) {
  return {Outcome::Kind::failed, reason(refusal.message, refusal.error), 0};
}

// Text of the program's own (a host name, digits) as a path's characters.
NativeString native_of(const std::string& text) {
#ifdef _WIN32
  return fs::path(text).native();
#else
  return text;
#endif
}

// What a temporary output's name adds to the output's, up to the process id.
std::string temporary_marker(const std::string& host) { return ".partial-" + host + "-"; }

// A file's name may hold 255 units (bytes; UTF-16 units on Windows) nearly
// everywhere; a process id, at most 20 digits.
constexpr std::size_t longest_name = 255;
constexpr std::size_t widest_process_id = 20;

// The part of a temporary's name before its marker: the output's name, or, when
// the whole would be too long, its start and a hash of it (FNV-1a).
NativeString temporary_stem(const NativeString& output_name, std::size_t marker_size) {
  if (output_name.size() + marker_size + widest_process_id <= longest_name) {
    return output_name;
  }
  std::uint32_t hash = 2166136261U;
  for (const auto unit : output_name) {
    hash = (hash ^ static_cast<std::uint32_t>(unit)) * 16777619U;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "~%08x", static_cast<unsigned>(hash));
  const std::size_t room = longest_name - widest_process_id - 9;
  std::size_t cut = std::min(output_name.size(), room > marker_size ? room - marker_size : 0);
  while (cut > 0 && !starts_a_character(output_name, cut)) {
    --cut;
  }
  NativeString stem = output_name.substr(0, cut);
  for (const char* c = tail; *c != '\0'; ++c) {
    stem += static_cast<NativeString::value_type>(*c);
  }
  return stem;
}

// The temporary output, created beside the output and locked: its folder is made
// when missing (an output tree under -o grows as it is written). Created new,
// never opened: should two frames of the run reach one output by different names,
// the second fails instead of writing into the first's file. A run sweeping
// stale temporaries may take the lock first, between the creation and the lock,
// and remove the file: then it is made again once its name is free, for up to
// a second, which is far longer than a sweep holds a file. Not open, with
// `error` set, when it cannot be had.
File create_temporary(const fs::path& temporary, int& error) {
  constexpr int attempts = 100;
  constexpr auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    File out = File::create_new(temporary.c_str());
    // Whatever the failure, the folder is made (if it is not there) and the file
    // tried once more: another worker may be making the same folder right now, so
    // whether it exists is no guide. A failure for another reason fails again.
    if (!out.is_open() && !temporary.parent_path().empty() && attempt == 0) {
      std::error_code made;
      fs::create_directories(temporary.parent_path(), made);
      if (made) {
        error = made.value(); // the folder is the reason, not the file missing in it
        return File();
      }
      out = File::create_new(temporary.c_str());
    }
    if (out.is_open() && out.try_lock() && out.info().links > 0) {
      return out;
    }
    error = out.error();
    // Past the first attempt a name that is taken is the sweep's, still removing it.
    if ((!out.is_open() && attempt == 0) || attempt + 1 == attempts) {
      return File();
    }
    out.close();
    std::this_thread::sleep_for(pause);
  }
}

// The frame is looked at only when its output exists: most frames of a new run
// have none.
bool complete_with(const Frame& frame, const PathInfo& output, const OutputFormat& format) {
  return output.exists && is_complete(path_info(frame.input.c_str()), output, format);
}

// The bytes of the DPX header of a frame's output, written first.
bool write_dpx_header(File& out, const Frame& frame, const OutputFormat& format) {
  DpxFields fields;
  fields.size = *format.size;
  fields.file_name = display(frame.output.filename());
  fields.frame_name = display(frame.input.filename());
  fields.created = format.created;
  fields.creator = format.creator;
  fields.frame_number = frame.number;
  fields.transfer = format.transfer;
  fields.colorimetry = format.colorimetry;
  const auto header = dpx_header(fields);
  const auto length = static_cast<std::int64_t>(header.size());
  return out.write(header.data(), length) == length;
}

} // namespace

std::int64_t time_step(std::int64_t modified_ns) noexcept {
  for (const std::int64_t step :
       {2000000000LL, 1000000000LL, 10000000LL, 1000000LL, 1000LL, 100LL}) {
    if (modified_ns % step == 0) {
      return step;
    }
  }
  return 1;
}

bool same_time(std::int64_t a_ns, std::int64_t b_ns) noexcept {
  const std::int64_t step = std::max(time_step(a_ns), time_step(b_ns));
  const std::int64_t apart = a_ns > b_ns ? a_ns - b_ns : b_ns - a_ns;
  return apart < step;
}

fs::path temporary_path(const fs::path& output, const std::string& host, std::int64_t pid) {
  // Built as text, a frame at a time: no path is parsed but the result.
  const NativeString native_marker = native_of(temporary_marker(host));
  const NativeString& whole = output.native();
  const std::size_t name_at = name_start(whole);
  NativeString path = whole.substr(0, name_at);
  path += temporary_stem(whole.substr(name_at), native_marker.size());
  path += native_marker;
  path += native_of(std::to_string(pid));
  return fs::path(std::move(path));
}

std::string OutputFormat::size_refusal(std::int64_t frame_bytes) const {
  if (takes(frame_bytes)) {
    return {};
  }
  return "Input file is " + std::to_string(frame_bytes) + " bytes; a " +
         std::to_string(size->width) + "x" + std::to_string(size->height) + " frame is " +
         std::to_string(size->frame_bytes()) + " bytes";
}

bool is_complete(const PathInfo& frame, const PathInfo& output,
                 const OutputFormat& format) noexcept {
  return frame.exists && output.exists && output.kind == FileKind::regular &&
         format.takes(frame.size) && output.size == format.output_bytes(frame.size) &&
         same_time(frame.modified_ns, output.modified_ns);
}

bool has_complete_output(const Frame& frame, const OutputFormat& format) {
  return !frame.output_absent && complete_with(frame, path_info(frame.output.c_str()), format);
}

Outcome convert_frame(const Frame& frame, const ChunkBuffers& buffers, const JobContext& context) {
  namespace text = messages;
  if (!frame.failure.empty()) {
    return {Outcome::Kind::failed, frame.failure, 0};
  }
  const PathInfo output = frame.output_absent ? PathInfo{} : path_info(frame.output.c_str());
  const OutputFormat& format = context.format;
  if (!context.redo && complete_with(frame, output, format)) {
    return {Outcome::Kind::complete, {}, 0};
  }

  // Opened without waiting, so that a FIFO among the frames is refused by its
  // kind rather than waited on for ever.
  Input input = open_input(frame.input.c_str(), Opening::at_once);
  File& in = input.file;
  const PathInfo& before = input.info;
  if (const Refusal refusal = input.refusal ? input.refusal : refuse_unsized(before)) {
    return failed(refusal);
  }
  // The output replaces whatever it names: never the frame itself.
  if (output.exists) {
    if (const Refusal refusal = refuse_as_output(in, frame.output.c_str())) {
      return failed(refusal);
    }
  }
  const std::int64_t size = measure_input(in);
  if (size < 0) {
    return failed({text::size_unknown, 0});
  }
  if (std::string refusal = format.size_refusal(size); !refusal.empty()) {
    return {Outcome::Kind::failed, std::move(refusal), 0};
  }

  const fs::path temporary = temporary_path(frame.output, context.host, context.process_id);
  int create_error = 0;
  File out = create_temporary(temporary, create_error);
  if (!out.is_open()) {
    return failed({text::output_open_failed, create_error});
  }
  // From here the temporary file exists: every way out that does not rename it
  // removes it.
  const auto abandon = [&](Outcome outcome) {
    out.close();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return outcome;
  };
  // A frame shorter now than when it was opened was cut while it was read.
  const auto shrank = [&](const PathInfo& now) {
    return now.exists && now.kind == FileKind::regular && now.size < size;
  };
  const auto shrank_to = [&](const PathInfo& now) {
    return Outcome{Outcome::Kind::failed,
                   std::string(input_shrank) + ", from " + std::to_string(size) + " to " +
                       std::to_string(now.size) + " bytes",
                   0};
  };

  std::int64_t counted = 0;
  const auto count = [&](std::int64_t bytes_read) {
    context.bytes_converted->fetch_add(bytes_read - counted, std::memory_order_relaxed);
    counted = bytes_read;
    return context.stop_requested() == 0;
  };
  if (format.dpx && !write_dpx_header(out, frame, format)) {
    return abandon(failed({text::write_failed, out.error()}));
  }
  const ConvertResult result =
      convert(in, out, size, buffers, context.pack_chunk, count, format.header_bytes());
  if (result.status == ConvertStatus::stopped) {
    return abandon({Outcome::Kind::stopped, stopped_by(context.stop_requested()), 0});
  }
  if (const Refusal failure = failure_of(result)) {
    const bool read_short = result.status == ConvertStatus::read_failed ||
                            result.status == ConvertStatus::input_changed;
    if (const PathInfo now = in.info(); read_short && shrank(now)) {
      return abandon(shrank_to(now));
    }
    return abandon(failed(failure));
  }
  // Rewritten while it was read, the output may hold some of each version.
  const PathInfo after = in.info();
  if (shrank(after)) {
    return abandon(shrank_to(after));
  }
  if (!after.exists || after.size != before.size || after.modified_ns != before.modified_ns) {
    return abandon(failed({input_changed, 0}));
  }
  in.close();
  if (!out.set_modified(before.modified_ns)) {
    return abandon(failed({time_failed, out.error()}));
  }
  if (context.sync && !out.sync()) {
    return abandon(failed({sync_failed, out.error()}));
  }
  if (!out.close()) {
    return abandon(failed({text::close_failed, out.error()}));
  }
  std::error_code error;
  fs::rename(temporary, frame.output, error);
  if (error) {
    return abandon({Outcome::Kind::failed, std::string(rename_failed) + ": " + error.message(), 0});
  }
  return {Outcome::Kind::converted, {}, size};
}

std::string stopped_by(int signal) { return "stopped by signal " + std::to_string(signal); }

void remove_temporary(const Frame& frame, const JobContext& context) {
  std::error_code ignored;
  fs::remove(temporary_path(frame.output, context.host, context.process_id), ignored);
}

std::vector<fs::path>
remove_stale_temporaries(std::span<const Frame> frames, const std::string& host,
                         const std::map<fs::path, std::vector<NativeString>>& output_folders) {
  // Only names of these frames' temporaries count, from any process of this
  // host. Other hosts' are left alone: their locks may not reach this one
  // through a network file system.
  const NativeString marker = native_of(temporary_marker(host));
  std::map<fs::path, std::vector<NativeString>> candidates; // folder -> names
  for (const auto& [folder, names] : output_folders) {
    for (const NativeString& name : names) {
      const auto at = name.rfind(marker);
      const std::size_t digits = at == NativeString::npos ? 0 : name.size() - at - marker.size();
      if (digits > 0 && digits <= widest_process_id &&
          std::all_of(name.end() - static_cast<std::ptrdiff_t>(digits), name.end(),
                      [](auto c) { return c >= '0' && c <= '9'; })) {
        candidates[folder].push_back(name);
      }
    }
  }
  std::vector<fs::path> removed;
  if (candidates.empty()) {
    return removed; // the usual case: nothing left behind
  }
  std::map<fs::path, std::set<NativeString>> stems; // folder -> these frames' stems
  for (const Frame& frame : frames) {
    const fs::path folder = frame.output.parent_path();
    stems[folder.empty() ? fs::path(".") : folder].insert(
        temporary_stem(frame.output.filename().native(), marker.size()));
  }
  for (const auto& [folder, names] : candidates) {
    const auto ours = stems.find(folder);
    for (const NativeString& name : names) {
      if (ours == stems.end() || ours->second.count(name.substr(0, name.rfind(marker))) == 0) {
        continue;
      }
      // Held by nobody: the lock is ours, and the name still names the file locked.
      const fs::path path = folder / name;
      File held = File::open_for_reading_now(path.c_str());
      if (!held.is_open() || held.kind() != FileKind::regular || !held.try_lock() ||
          !held.is_same_file(path.c_str())) {
        continue;
      }
#ifdef _WIN32
      // Windows removes no file open without delete sharing, as this one is here
      // and as a writer's is: let go of it, and a writer's handle still keeps it.
      held.close();
#endif
      std::error_code ignored;
      if (fs::remove(path, ignored)) {
        removed.push_back(path);
      }
    }
  }
  return removed;
}

} // namespace bitrell::frames
