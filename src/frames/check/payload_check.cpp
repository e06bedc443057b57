#include "check/payload_check.hpp"

#include "ffmpeg/ffmpeg_decode.hpp"
#include "file_conversion.hpp"
#include "messages.hpp"
#include "platform/host.hpp"
#include "text/path_text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace bitrell::frames {

namespace {

#ifdef _WIN32
const PathChar* const null_device = L"NUL";
#else
const PathChar* const null_device = "/dev/null";
#endif

// The delivered output of `path`, opened, of `expected` bytes: why not, or ""
// (and "" with the file not open when there is none: the check names it).
std::string open_delivered(const fs::path& path, std::int64_t expected, File& delivered) {
  delivered = File::open_for_reading_now(path.c_str());
  if (!delivered.is_open()) {
    return {};
  }
  const PathInfo info = delivered.info();
  if (info.kind != FileKind::regular) {
    delivered.close();
    return {};
  }
  if (info.size != expected) {
    // One format, kept whole in the binary: a piece short enough for the
    // compiler to store as immediates leaves a cut word there ("its lengH"),
    // which Debian's checks take for a misspelling.
    char text[160];
    std::snprintf(text, sizeof text,
                  "its length is %lld bytes, but its source's conversion has %lld",
                  static_cast<long long>(info.size), static_cast<long long>(expected));
    return text;
  }
  return {};
}

} // namespace

void PayloadComparison::take(const unsigned char* data, std::size_t length) noexcept {
  if (first_difference_ || read_error_) {
    return;
  }
  if (buffer_.size() < length) {
    buffer_.resize(length);
  }
  const std::int64_t got =
      delivered_.read_at(buffer_.data(), static_cast<std::int64_t>(length), start_ + compared_);
  if (got < 0) {
    read_error_ = delivered_.error();
    return;
  }
  const auto same = static_cast<std::size_t>(
      std::mismatch(data, data + std::min<std::size_t>(length, static_cast<std::size_t>(got)),
                    buffer_.data())
          .first -
      data);
  if (same < length) {
    first_difference_ = start_ + compared_ + static_cast<std::int64_t>(same);
  }
  compared_ += static_cast<std::int64_t>(length);
}

WriteTap PayloadComparison::tap() noexcept {
  return {[](void* self, const unsigned char* data, std::size_t length) noexcept {
            static_cast<PayloadComparison*>(self)->take(data, length);
          },
          this};
}

std::optional<std::string> PayloadComparison::difference(std::int64_t width) const {
  if (read_error_) {
    return "cannot read it: " + read_error_.message();
  }
  if (!first_difference_) {
    return std::nullopt;
  }
  const std::int64_t pixel = (*first_difference_ - start_) / 4;
  const std::string where =
      width > 0 ? "pixel " + std::to_string(pixel % width) + "," + std::to_string(pixel / width)
                : "word " + std::to_string(pixel);
  return "its picture is not its source's conversion: they differ from " + where + " on (byte " +
         std::to_string(*first_difference_) + ")";
}

File open_null_output() noexcept { return File::open_for_writing(null_device); }

std::string compare_frame(const Frame& frame, const ChunkBuffers& buffers,
                          const JobContext& context) {
  if (!frame.failure.empty()) {
    return "its source: " + frame.failure;
  }
  const OutputFormat& format = context.format;
  Input input = open_input(frame.input.c_str(), Opening::at_once);
  if (const Refusal refusal = input.refusal ? input.refusal : refuse_unsized(input.info)) {
    return "its source " + escaped_path(frame.input) + ": " + outcome_of(refusal).message;
  }
  const std::int64_t size =
      input.info.kind == FileKind::regular ? input.info.size : measure_input(input.file);
  if (size < 0) {
    return "its source " + escaped_path(frame.input) + ": " +
           outcome_of({messages::size_unknown, {}}).message;
  }
  if (const std::string refusal = format.size_refusal(size); !refusal.empty()) {
    return "its source " + escaped_path(frame.input) + ": " + refusal;
  }
  File delivered;
  if (std::string problem = open_delivered(frame.output, format.output_bytes(size), delivered);
      !problem.empty() || !delivered.is_open()) {
    return problem;
  }
  File discard = open_null_output();
  PayloadComparison comparison(delivered, format.header_bytes());
  std::int64_t counted = 0;
  const auto count = [&](std::int64_t bytes_read) {
    context.bytes_converted->fetch_add(bytes_read - counted, std::memory_order_relaxed);
    counted = bytes_read;
    return context.stop_requested() == 0;
  };
  const ConvertResult result =
      format.planar ? convert_planes(input.file, discard, size, buffers, context.pack_planes, count,
                                     {}, comparison.tap())
                    : convert(input.file, discard, size, buffers, context.pack_chunk, count, {},
                              comparison.tap());
  if (result.status == ConvertStatus::stopped) {
    return stopped_by(context.stop_requested());
  }
  if (const Refusal failure = failure_of(result)) {
    return "its source " + escaped_path(frame.input) + ": " + outcome_of(failure).message;
  }
  return comparison.difference(format.size ? format.size->width : 0).value_or("");
}

namespace {

// How long a read of ffmpeg's pipe waits before it looks for a stop.
constexpr int stop_check_milliseconds = 100;

// Reads one decoded frame of `frame_bytes` from ffmpeg's pipe: whether it was
// whole (not when the run is stopping, whatever ffmpeg does).
bool read_frame(File& pipe, unsigned char* frame, std::int64_t frame_bytes) {
  std::int64_t got = 0;
  while (got < frame_bytes && stop_signal() == 0) {
    if (!pipe.wait_readable(stop_check_milliseconds)) {
      continue;
    }
    const std::int64_t read = pipe.read_some(frame + got, frame_bytes - got);
    if (read <= 0) {
      return false;
    }
    got += read;
  }
  return got == frame_bytes;
}

// Packs a decoded frame and compares its words with `delivered`'s.
std::optional<std::string> compare_decoded(const unsigned char* frame, File& delivered,
                                           const JobContext& context, unsigned char* words) {
  const OutputFormat& format = context.format;
  const std::int64_t pixels = format.size->width * format.size->height;
  PayloadComparison comparison(delivered, format.header_bytes());
  constexpr std::int64_t piece = plane_chunk_pixels;
  for (std::int64_t done = 0; done < pixels; done += piece) {
    const std::int64_t count = std::min(piece, pixels - done);
    if (format.planar) {
      const PlanarFrame planes{pixels};
      context.pack_planes(frame + planes.at(0, done), frame + planes.at(1, done),
                          frame + planes.at(2, done), static_cast<std::size_t>(count), words);
    } else {
      context.pack_chunk(frame + done * 8, static_cast<std::size_t>(count), words);
    }
    comparison.take(words, static_cast<std::size_t>(count * 4));
  }
  return comparison.difference(format.size->width);
}

} // namespace

std::vector<std::string> compare_clip(const ClipJob& job, const JobContext& context,
                                      std::int64_t& bytes) {
  const OutputFormat& format = context.format;
  const std::int64_t frame_bytes = format.sized_frame_bytes();
  std::vector<std::string> problems(job.frames.size());
  if (job.indexes.empty()) {
    return problems;
  }
  std::unique_ptr<unsigned char[]> frame(
      new (std::nothrow) unsigned char[static_cast<std::size_t>(frame_bytes)]);
  std::unique_ptr<unsigned char[]> words(
      new (std::nothrow) unsigned char[static_cast<std::size_t>(out_chunk_bytes)]);
  if (!frame || !words) {
    std::fill(problems.begin(), problems.end(), std::string("not compared: out of memory"));
    return problems;
  }
  // One decode from the clip's start, to the last frame checked: its k-th
  // picture is frame k. No seek, no table and no time is trusted.
  DecodeRequest request;
  request.frames = job.indexes.back() + 1;
  if (format.size->width != job.info.size.width || format.size->height != job.info.size.height) {
    request.scale = format.size;
  }
  ChildProcess ffmpeg;
  std::string missed;
  if (const std::string refusal = start_decode(ffmpeg, job.ffmpeg, job.clip, request, format);
      !refusal.empty()) {
    missed = "not received from ffmpeg (it cannot start: " + refusal + ")";
  } else {
    ffmpeg.output().widen_pipe();
  }
  std::int64_t decoded = 0; // the pictures read from the pipe
  for (std::size_t k = 0; k < job.indexes.size(); ++k) {
    if (!missed.empty()) {
      problems[k] = missed;
      continue;
    }
    bool whole = true;
    while (whole && decoded <= job.indexes[k]) {
      whole = stop_signal() == 0 && read_frame(ffmpeg.output(), frame.get(), frame_bytes);
      decoded += whole ? 1 : 0;
      bytes += whole ? frame_bytes : 0;
    }
    if (stop_signal() != 0) {
      problems[k] = stopped_by(stop_signal());
      missed = problems[k];
      continue;
    }
    if (!whole) {
      const ChildEnd ended = ffmpeg.wait();
      missed = "not received from ffmpeg " + (ended.succeeded()
                                                  ? std::string("(the clip ended before it)")
                                                  : "(it failed: " + ended.text() + ")");
      problems[k] = missed;
      continue;
    }
    File delivered;
    problems[k] = open_delivered(job.frames[k].output, format.output_bytes(frame_bytes), delivered);
    if (problems[k].empty() && delivered.is_open()) {
      problems[k] = compare_decoded(frame.get(), delivered, context, words.get()).value_or("");
    }
  }
  ffmpeg.stop();
  return problems;
}

} // namespace bitrell::frames
