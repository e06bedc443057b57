#include "stream/stream_run.hpp"

#include "manifest/output_hash.hpp"
#include "messages.hpp"
#include "platform/host.hpp"
#include "run/frame_place.hpp"
#include "stream/stream_blocks.hpp"
#include "text/path_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace bitrell::frames {

namespace {

// The modification time of what a stream's frames come from: the clip, or the
// stream's file; a pipe has none.
std::optional<FileTime> source_time(File& stream, const StreamRequest& request) {
  if (request.clip) {
    return request.clip->clip.modified;
  }
  if (stream.kind() == FileKind::regular) {
    return stream.info().modified;
  }
  return std::nullopt;
}

// Turns the stream's bytes into outputs, frame after frame, on the writer
// thread; the view is its own until the thread is joined.
class StreamWriter {
public:
  StreamWriter(File& stream, const StreamRequest& request, const JobContext& context, RunView& view)
      : stream_(stream), request_(request), context_(context), format_(context.format), view_(view),
        frame_bytes_(format_.sized_frame_bytes()),
        pixels_(format_.size->width * format_.size->height),
        source_name_(format_.header.source_name.value_or(
            request.name == "-" ? std::string() : path_bytes(request.name.filename()))),
        check_same_file_(stream.kind() == FileKind::regular),
        source_time_(source_time(stream, request)) {}

  /// Whether memory could be had for the words of a block and a frame's planes.
  bool allocate() {
    words_.reset(new (std::nothrow) unsigned char[2 * block_bytes]);
    if (format_.planar) {
      planes_.reset(new (
          std::nothrow) unsigned char[static_cast<std::size_t>(PlanarFrame{pixels_}.at(2, 0))]);
    }
    return words_ && (!format_.planar || planes_);
  }

  /// Takes the stream's next bytes; false when the run must end.
  bool take(const unsigned char* data, std::int64_t length) {
    while (length > 0) {
      if (const int signal = context_.stop_requested(); signal != 0) {
        if (temporary_) {
          report({Outcome::Kind::stopped, stopped_by(signal), 0, {}});
        }
        return false;
      }
      if (skipped_left_ > 0) {
        const std::int64_t skipped = std::min(length, skipped_left_);
        data += skipped;
        length -= skipped;
        skipped_left_ -= skipped;
        continue;
      }
      if (!temporary_ && !begin_frame()) {
        return false;
      }
      if (skipped_left_ > 0) {
        continue;
      }
      const std::int64_t piece = std::min(length, frame_bytes_ - taken_);
      if (!pack(data, piece)) {
        report(outcome_of(Refusal{messages::write_failed, temporary_->file().error()}));
        return false;
      }
      data += piece;
      length -= piece;
      taken_ += piece;
      context_.bytes_converted->fetch_add(piece, std::memory_order_relaxed);
      if (taken_ == frame_bytes_ && !finish_frame()) {
        return false;
      }
      draw();
    }
    return true;
  }

  /// The stream's end, or its failed read: a frame begun is failed with it.
  void end(std::error_code read_error) {
    if (const int signal = context_.stop_requested(); signal != 0) {
      if (temporary_) {
        report({Outcome::Kind::stopped, stopped_by(signal), 0, {}});
      }
      return;
    }
    if (read_error) {
      if (!temporary_) {
        name_frame(frames_begun_); // the frame that could not be read
      }
      report(outcome_of(Refusal{messages::read_failed, read_error}));
    } else if (temporary_) {
      report({Outcome::Kind::failed, ended_inside(taken_, *frame_.number, format_), 0, {}});
    }
  }

  [[nodiscard]] const std::vector<Frame>& written() const { return written_; }
  [[nodiscard]] std::int64_t begun() const { return wanted_begun_; }
  [[nodiscard]] const std::vector<std::int64_t>& passed() const { return passed_; }

private:
  void name_frame(std::int64_t index) {
    frame_ = Frame{};
    frame_.input = request_.name;
    frame_.number = request_.start + index;
    frame_.output = request_.outputs.path(*frame_.number);
  }

  // Which frame the stream's next picture is, by its index: its count, or the
  // clip's frame at its time; -1 for none (a time the clip does not hold, or
  // none given).
  std::int64_t identify() {
    const std::optional<ClipSource>& clip = request_.clip;
    if (!clip || !clip->times) {
      return frames_begun_;
    }
    const std::optional<std::int64_t> time =
        clip->times->time_of(frames_begun_, clip->table->time_base, context_.stop_requested);
    return time ? clip->table->frame_at(*time).value_or(-1) : -1;
  }

  // Begins the stream's next frame, or reads past it when it is not wanted;
  // false when the run must end (and past the last frame wanted). A picture
  // is written only as the frame it is: a wanted frame whose picture a later
  // one comes before is passed, never taken for another.
  bool begin_frame() {
    const std::vector<std::int64_t>& wanted = request_.wanted;
    const std::int64_t picture = identify();
    if (!wanted.empty()) {
      const auto settled = [&] {
        return wanted_begun_ == static_cast<std::int64_t>(wanted.size());
      };
      while (picture >= 0 && !settled() &&
             wanted[static_cast<std::size_t>(wanted_begun_)] < picture) {
        passed_.push_back(wanted[static_cast<std::size_t>(wanted_begun_++)]);
      }
      if (settled()) {
        return false;
      }
      if (wanted[static_cast<std::size_t>(wanted_begun_)] != picture) {
        ++frames_begun_;
        skipped_left_ = frame_bytes_;
        return true;
      }
    }
    name_frame(picture);
    ++frames_begun_;
    ++wanted_begun_;
    taken_ = 0;
    started_ = seconds_since_1970();
    clock_ = std::chrono::steady_clock::now();
    // An output that names the stream's own file would replace it.
    if (check_same_file_) {
      if (const Refusal refusal = refuse_as_output(stream_, frame_.output.c_str())) {
        report(outcome_of(refusal));
        return false;
      }
    }
    temporary_.emplace(frame_.output, context_.writer, context_.named_folders);
    if (!temporary_->is_open()) {
      report(outcome_of(Refusal{messages::output_open_failed, temporary_->error()}));
      return false;
    }
    File& out = temporary_->file();
    hash_ = output_hash(context_.manifest);
    std::span<const unsigned char> header;
    if (format_.dpx) {
      header_ =
          frame_header(frame_, frame_place(frame_, format_), format_, source_name_, source_time_);
      digest_ = header_digest(header_, format_);
      header = header_;
    }
    writes_.emplace(out, header, tap_of(hash_));
    if (!writes_->reserve(format_.words_bytes(frame_bytes_))) {
      report(outcome_of(failure_of({ConvertStatus::no_room, out.error()})));
      return false;
    }
    return true;
  }

  // Packs and writes a piece of the frame: interleaved groups at once; of
  // planar frames, the G and B planes are held until the R plane's pixels come.
  bool pack(const unsigned char* data, std::int64_t length) {
    if (!format_.planar) {
      const auto groups = static_cast<std::size_t>(length / 8);
      context_.pack_chunk(data, groups, words_.get());
      return writes_->write(words_.get(), static_cast<std::int64_t>(groups) * 4);
    }
    const PlanarFrame frame{pixels_};
    const std::int64_t held = frame.at(2, 0); // the G and B planes, until the R plane comes
    std::int64_t at = taken_;
    if (at < held) {
      const std::int64_t copied = std::min(length, held - at);
      std::memcpy(planes_.get() + at, data, static_cast<std::size_t>(copied));
      data += copied;
      length -= copied;
      at += copied;
    }
    if (length == 0) {
      return true;
    }
    const std::int64_t pixel = (at - held) / 2;
    const std::int64_t count = length / 2;
    context_.pack_planes(planes_.get() + frame.at(0, pixel), planes_.get() + frame.at(1, pixel),
                         data, static_cast<std::size_t>(count), words_.get());
    return writes_->write(words_.get(), count * 4);
  }

  bool finish_frame() {
    const ConvertResult whole = writes_->finish();
    writes_.reset();
    if (const Refusal failure = failure_of(whole)) {
      report(outcome_of(failure));
      return false;
    }
    Outcome converted{Outcome::Kind::converted, {}, frame_bytes_, {}};
    converted.listed = listed_output(frame_.output, format_.output_bytes(frame_bytes_), hash_);
    Outcome placed;
    if (const std::optional<ClipSource>& clip = request_.clip) {
      // Made from the clip's frame: its decoded bytes, with the clip's time.
      PathInfo made_from = clip->clip;
      made_from.size = frame_bytes_;
      const ClipPlace place{clip->clip.size, *frame_.number - request_.start};
      placed =
          place_output(*temporary_, frame_.output, digest_, made_from, context_, converted, &place);
    } else {
      placed = put_in_place(*temporary_, frame_.output, context_.sync, converted);
    }
    if (placed.kind == Outcome::Kind::converted) {
      written_.push_back(frame_);
    }
    report(placed);
    return placed.kind == Outcome::Kind::converted;
  }

  // The frame's outcome to the view; the temporary of a frame not converted
  // is removed with it.
  void report(const Outcome& outcome) {
    Report done;
    done.index = static_cast<std::size_t>(*frame_.number - request_.start); // in the stream
    done.outcome = outcome;
    done.started = started_;
    done.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_).count();
    writes_.reset();
    temporary_.reset();
    if (view_.add(frame_, done)) {
      last_draw_ = {};
    }
  }

  void draw() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ >= std::chrono::milliseconds(250)) {
      view_.draw(context_.bytes_converted->load(std::memory_order_relaxed));
      last_draw_ = now;
    }
  }

  File& stream_;
  const StreamRequest& request_;
  const JobContext& context_;
  const OutputFormat& format_;
  RunView& view_;
  const std::int64_t frame_bytes_;
  const std::int64_t pixels_;
  const std::string source_name_;
  const bool check_same_file_;
  const std::optional<FileTime> source_time_; ///< what the headers' creation time follows
  std::unique_ptr<unsigned char[]> words_;
  std::unique_ptr<unsigned char[]> planes_;

  Frame frame_;                   // the frame begun
  std::int64_t frames_begun_ = 0; // of the stream, the frames read past among them
  std::int64_t wanted_begun_ = 0; // of those wanted, the passed among them
  std::vector<std::int64_t> passed_;
  std::int64_t skipped_left_ = 0; // the bytes still to read past of a frame not wanted
  std::array<unsigned char, dpx_header_bytes> header_{}; // its DPX header, out with its words
  std::uint64_t digest_ = 0;                             // the header's digest
  std::int64_t taken_ = 0;                               // its bytes taken so far
  std::optional<TemporaryOutput> temporary_;
  std::optional<OutputWrites> writes_;
  std::optional<ContentHash> hash_; // of its output's bytes, for the manifest
  double started_ = 0.0;
  std::chrono::steady_clock::time_point clock_;
  std::chrono::steady_clock::time_point last_draw_;
  std::vector<Frame> written_;
};

// Hands the stream's blocks to the writer until they end or the writer ends
// the run; whether it did (known here even when the reader had already read
// the whole stream).
void write_blocks(BlockQueue& queue, StreamWriter& writer, bool& ended_run) {
  for (;;) {
    std::int64_t length = 0;
    const int block = queue.take_full(length);
    if (block < 0) {
      writer.end(queue.read_error());
      break;
    }
    const bool go_on = writer.take(queue.data(block), length);
    queue.give_back(block);
    if (!go_on) {
      ended_run = true;
      break;
    }
  }
  queue.writer_ended();
}

} // namespace

StreamEnd convert_stream(File& stream, const StreamRequest& request, const JobContext& context,
                         RunView& view) {
  StreamEnd end;
  BlockQueue queue;
  StreamWriter writer(stream, request, context, view);
  if (!queue.allocate() || !writer.allocate()) {
    console_write(messages::out_of_memory);
    end.writer_ended = true;
    return end;
  }
  bool writer_ended_run = false; // the writer thread's until it is joined
  std::thread writing(write_blocks, std::ref(queue), std::ref(writer), std::ref(writer_ended_run));
  // From here every way out ends the queue and joins the writer.
  BlockReader reader(stream, context.stop_requested);
  unsigned char carried[block_unit];
  std::int64_t carried_bytes = 0;
  while (!reader.ended()) {
    const int block = queue.take_free();
    if (block < 0) {
      end.writer_ended = true;
      break;
    }
    unsigned char* const data = queue.data(block);
    std::memcpy(data, carried, static_cast<std::size_t>(carried_bytes));
    const std::int64_t filled = reader.fill(data, carried_bytes);
    end.bytes += filled - carried_bytes;
    // A cut group waits for its rest at the start of the next block.
    carried_bytes = reader.ended() ? 0 : filled % block_unit;
    std::memcpy(carried, data + filled - carried_bytes, static_cast<std::size_t>(carried_bytes));
    if (filled - carried_bytes > 0) {
      queue.push_full(block, filled - carried_bytes);
    } else {
      queue.give_back(block);
    }
  }
  queue.end(reader.error());
  writing.join();
  end.writer_ended = end.writer_ended || writer_ended_run;
  end.written = writer.written();
  end.begun = writer.begun();
  end.passed = writer.passed();
  return end;
}

} // namespace bitrell::frames
