#include "run/frame_job.hpp"

#include "manifest/output_hash.hpp"
#include "run/frame_place.hpp"

#include "file_conversion.hpp"
#include "messages.hpp"
#include "platform/host.hpp"
#include "text/path_text.hpp"

#include <array>
#include <chrono>
#include <string_view>

namespace bitrell::frames {

namespace {

// The batch command's own words, beside the tool's (messages.hpp).
constexpr const char* input_shrank = "Input file shrank while it was read";
constexpr const char* time_failed = "Output file failed to take the frame's time";
constexpr const char* sync_failed = "Output file failed to sync";
constexpr const char* rename_failed = "Output file failed to rename";
constexpr const char* link_failed = "Output file failed to link";
constexpr const char* time_not_kept =
    "its file system keeps neither the frame's time nor a record of it: "
    "every run converts it again";

// What an output says of what made it: its record, and only where it has none,
// its file system's step and whether a DPX output's header is the run's.
OutputMarks marks_of(const fs::path& output, const OutputFormat& format, std::uint64_t digest) {
  OutputMarks marks;
  marks.record = read_record(output.c_str());
  if (!marks.record.empty()) {
    return marks;
  }
  marks.file_system_step = stored_time_step(output.c_str());
  if (format.dpx) {
    std::array<unsigned char, dpx_header_bytes> header{};
    File file = File::open_for_reading_now(output.c_str());
    marks.header_describes_format =
        file.read(header.data(), static_cast<std::int64_t>(header.size())) ==
            static_cast<std::int64_t>(header.size()) &&
        header_digest(header, format) == digest;
  }
  return marks;
}

// What a path names, as it was gathered, or now.
PathInfo status_of(const fs::path& path, const Glance& seen) {
  return seen.taken() ? seen.info() : path_info(path.c_str());
}

// The frame is looked at only when its output exists: most frames of a new run
// have none. Its marks are read only when its length is right. `digest`: what
// its DPX header must say.
Completeness complete_with(const Frame& frame, std::uint64_t digest, const PathInfo& output,
                           const OutputFormat& format, const ClipPlace* clip = nullptr) {
  if (!output.exists) {
    return Completeness::incomplete;
  }
  const PathInfo input = status_of(frame.input, frame.input_seen);
  if (!of_output_length(input, output, format)) {
    return Completeness::incomplete;
  }
  const OutputMarks marks = marks_of(frame.output, format, digest);
  if (!is_complete(input, output, marks, format, digest, clip)) {
    return Completeness::incomplete;
  }
  return marks.record.empty() ? Completeness::unrecorded : Completeness::recorded;
}

// A frame's DPX header, where its output has one.
struct FrameHeader {
  std::array<unsigned char, dpx_header_bytes> bytes{};
  std::uint64_t digest = 0;
};

// `source_time`: the frame's modification time, which only the header's bytes
// hold, not its digest.
FrameHeader header_of(const Frame& frame, const FramePlace& place, const OutputFormat& format,
                      FileTime source_time) {
  FrameHeader header;
  if (format.dpx) {
    header.bytes =
        frame_header(frame, place, format, frame_source_name(frame, format), source_time);
    header.digest = header_digest(header.bytes, format);
  }
  return header;
}

} // namespace

Outcome put_in_place(TemporaryOutput& temporary, const fs::path& output, bool sync,
                     Outcome converted) {
  File& out = temporary.file();
  if (sync && !out.sync()) {
    return failed_outcome(sync_failed, out.error());
  }
  if (converted.listed) {
    converted.listed->modified = out.info().modified; // as its file system keeps it
  }
  switch (temporary.replace(output)) {
  case TemporaryOutput::Placed::done:
    return converted;
  case TemporaryOutput::Placed::link_failed:
    return failed_outcome(link_failed, temporary.error());
  case TemporaryOutput::Placed::rename_failed:
    return failed_outcome(rename_failed, temporary.error());
  case TemporaryOutput::Placed::close_failed:
    break;
  }
  return failed_outcome(messages::close_failed, temporary.error());
}

namespace {

// The frame opened and checked: of a size, not its own output, of the run's
// size. Its size, or -1 with `refused` saying why not.
std::int64_t open_frame(const Frame& frame, const PathInfo& output, const OutputFormat& format,
                        Input& input, Outcome& refused) {
  // Opened without waiting, so that a FIFO among the frames is refused by its
  // kind rather than waited on for ever.
  input = open_input(frame.input.c_str(), Opening::at_once);
  if (const Refusal refusal = input.refusal ? input.refusal : refuse_unsized(input.info)) {
    refused = outcome_of(refusal);
    return -1;
  }
  // The output replaces whatever it names: never the frame itself.
  if (const Refusal refusal =
          output.exists ? refuse_as_output(input.file, frame.output.c_str()) : Refusal{}) {
    refused = outcome_of(refusal);
    return -1;
  }
  // A regular file's size is in the status just taken; a block device's is its end.
  const std::int64_t size =
      input.info.kind == FileKind::regular ? input.info.size : measure_input(input.file);
  if (size < 0) {
    refused = failed_outcome(messages::size_unknown);
    return -1;
  }
  if (std::string refusal = format.size_refusal(size); !refusal.empty()) {
    refused = {Outcome::Kind::failed, std::move(refusal), 0, {}};
    return -1;
  }
  return size;
}

// A frame shorter now than when it was opened was cut while it was read.
bool shrank(const PathInfo& now, std::int64_t size) {
  return now.exists && now.kind == FileKind::regular && now.size < size;
}

Outcome shrank_to(const PathInfo& now, std::int64_t size) {
  return {Outcome::Kind::failed,
          std::string(input_shrank) + ", from " + std::to_string(size) + " to " +
              std::to_string(now.size) + " bytes",
          0,
          {}};
}

// Writes the output's bytes (its header, then the packed words) and checks
// that the frame stayed as it was opened; converted, or why not.
Outcome write_output(Input& input, File& out, const fs::path& frame_output, std::int64_t size,
                     const FrameHeader& header, const ChunkBuffers& buffers,
                     const JobContext& context) {
  File& in = input.file;
  const OutputFormat& format = context.format;
  std::int64_t counted = 0;
  const auto count = [&](std::int64_t bytes_read) {
    context.bytes_converted->fetch_add(bytes_read - counted, std::memory_order_relaxed);
    counted = bytes_read;
    return context.stop_requested() == 0;
  };
  std::optional<ContentHash> hash = output_hash(context.manifest);
  const std::span<const unsigned char> dpx_header =
      format.dpx ? std::span<const unsigned char>(header.bytes) : std::span<const unsigned char>();
  const ConvertResult result =
      format.planar
          ? convert_planes(in, out, size, buffers, context.pack_planes, count, dpx_header,
                           tap_of(hash))
          : convert(in, out, size, buffers, context.pack_chunk, count, dpx_header, tap_of(hash));
  if (result.status == ConvertStatus::stopped) {
    return {Outcome::Kind::stopped, stopped_by(context.stop_requested()), 0, {}};
  }
  const PathInfo after = in.info();
  if (const Refusal failure = failure_of(result)) {
    const bool read_short = result.status == ConvertStatus::read_failed ||
                            result.status == ConvertStatus::input_changed;
    return read_short && shrank(after, size) ? shrank_to(after, size) : outcome_of(failure);
  }
  // Rewritten while it was read, the output may hold some of each version.
  if (shrank(after, size)) {
    return shrank_to(after, size);
  }
  if (!after.exists || after.size != input.info.size || after.modified != input.info.modified) {
    return failed_outcome(messages::input_changed);
  }
  Outcome converted{Outcome::Kind::converted, {}, size, {}};
  converted.listed = listed_output(frame_output, format.output_bytes(size), hash);
  return converted;
}

} // namespace

Outcome place_output(TemporaryOutput& temporary, const fs::path& output, std::uint64_t digest,
                     const PathInfo& before, const JobContext& context, Outcome converted,
                     const ClipPlace* clip) {
  File& out = temporary.file();
  if (!out.set_modified(before.modified)) {
    return failed_outcome(time_failed, out.error());
  }
  // Without a record the time alone must tell; a time the file system cannot
  // hold (past 2038 on ext4's small inodes) tells nothing: the user is told.
  if (!out.write_record(temporary.path().c_str(),
                        output_record(before, context.format, digest, clip))) {
    const PathInfo written = out.info();
    if (same_stored_time(before.modified, written.modified,
                         stored_time_step(folder_of(output).c_str()))) {
      converted.unrecorded = true; // judged by its time and header from now on
    } else {
      converted.note = time_not_kept;
    }
  }
  return put_in_place(temporary, output, context.sync, std::move(converted));
}

Completeness has_complete_output(const Frame& frame, const OutputFormat& format,
                                 const ClipPlace* clip) {
  if (frame.output_absent) {
    return Completeness::incomplete;
  }
  const PathInfo output = status_of(frame.output, frame.output_seen);
  if (!output.exists) {
    return Completeness::incomplete;
  }
  return complete_with(frame, header_of(frame, frame_place(frame, format), format, {}).digest,
                       output, format, clip);
}

Outcome convert_frame(const Frame& frame, const ChunkBuffers& buffers, const JobContext& context) {
  if (!frame.failure.empty()) {
    return {Outcome::Kind::failed, frame.failure, 0, {}};
  }
  const PathInfo output =
      frame.output_absent ? PathInfo{} : status_of(frame.output, frame.output_seen);
  const OutputFormat& format = context.format;
  const FramePlace place = frame_place(frame, format);
  // Most frames of a new run have no output: no header to compare with.
  if (!context.redo && output.exists) {
    const std::uint64_t digest = header_of(frame, place, format, {}).digest;
    if (const Completeness done = complete_with(frame, digest, output, format);
        done != Completeness::incomplete) {
      return {Outcome::Kind::complete, {}, 0, {}, done == Completeness::unrecorded};
    }
  }
  Input input;
  Outcome refused;
  const std::int64_t size = open_frame(frame, output, format, input, refused);
  if (size < 0) {
    return refused;
  }
  const FrameHeader header = header_of(frame, place, format, input.info.modified);
  // From here the temporary output exists: every way out that does not put it
  // in the output's place removes it.
  TemporaryOutput temporary(frame.output, context.writer, context.named_folders);
  if (!temporary.is_open()) {
    return failed_outcome(messages::output_open_failed, temporary.error());
  }
  Outcome written =
      write_output(input, temporary.file(), frame.output, size, header, buffers, context);
  if (written.kind != Outcome::Kind::converted) {
    return written;
  }
  input.file.close();
  return place_output(temporary, frame.output, header.digest, input.info, context,
                      std::move(written));
}

} // namespace bitrell::frames
