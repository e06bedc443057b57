#include "run/output_record.hpp"

#include <charconv>
#include <string_view>

namespace bitrell::frames {

namespace {

constexpr std::int64_t second = 1000000000;

// A time as nanoseconds past a second of its own, cut to `step` (floor, as a
// file system stores a time it cannot keep whole).
FileTime cut_to(FileTime time, std::int64_t step) noexcept {
  if (step >= second) {
    const std::int64_t seconds = step / second;
    std::int64_t whole = time.seconds - time.seconds % seconds;
    if (time.seconds % seconds < 0) {
      whole -= seconds;
    }
    return {whole, 0};
  }
  return {time.seconds, static_cast<std::int32_t>(time.nanoseconds - time.nanoseconds % step)};
}

// Text built in place, without an allocation a piece: the record is made for
// every frame of a rerun.
class TextBuilder {
public:
  TextBuilder& add(std::string_view text) {
    const std::size_t room = sizeof text_ - length_;
    const std::size_t taken = text.size() < room ? text.size() : room;
    text.copy(text_ + length_, taken);
    length_ += taken;
    return *this;
  }
  TextBuilder& add(std::int64_t number, int width = 0) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return pad(digits, end, width);
  }
  TextBuilder& add_hex(std::uint64_t number) {
    char digits[24];
    return pad(digits, std::to_chars(digits, digits + sizeof digits, number, 16).ptr, 16);
  }
  [[nodiscard]] std::string_view view() const { return {text_, length_}; }

private:
  TextBuilder& pad(const char* digits, const char* end, int width) {
    for (auto written = end - digits; written < width; ++written) {
      add("0");
    }
    return add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }

  char text_[256];
  std::size_t length_ = 0;
};

// The record of what made an output. Its version, 1, has stayed since records
// began: a plain output's record is as it was, and a DPX output's with the
// header's codes in place of its digest differs from every new one.
void add_record(TextBuilder& text, const PathInfo& frame, const OutputFormat& format,
                std::uint64_t header_digest, const ClipPlace* clip) {
  text.add("1 ").add(frame.size).add(" ").add(frame.modified.seconds);
  text.add(".").add(frame.modified.nanoseconds, 9).add(" ");
  text.add(format.planar ? "gbrp16" : "").add(format.components == ByteOrder::little ? "le" : "be");
  if (format.coding() == Rounding::nearest) {
    text.add(" round");
  } else if (format.coding() == Rounding::video) {
    text.add(" video");
  }
  if (format.size) {
    text.add(" ").add(format.size->width).add("x").add(format.size->height);
  }
  if (format.dpx) {
    text.add(" dpx ").add_hex(header_digest);
  }
  if (clip) {
    text.add(" clip ").add(clip->clip_bytes).add(" ").add(clip->index);
  }
}

} // namespace

bool of_output_length(const PathInfo& frame, const PathInfo& output, const OutputFormat& format) {
  return frame.exists && output.exists && output.kind == FileKind::regular &&
         format.fits_size(frame.size) && output.size == format.output_bytes(frame.size);
}

std::uint64_t header_digest(std::span<const unsigned char> header, const OutputFormat& format) {
  return format.dpx
             ? dpx_header_digest(
                   header,
                   format.header.texts[static_cast<std::size_t>(DpxText::creator)].has_value())
             : 0;
}

std::string output_record(const PathInfo& frame, const OutputFormat& format,
                          std::uint64_t header_digest, const ClipPlace* clip) {
  TextBuilder text;
  add_record(text, frame, format, header_digest, clip);
  return std::string(text.view());
}

std::int64_t time_step(FileTime time) noexcept {
  if (time.nanoseconds == 0) {
    return second;
  }
  for (const std::int64_t step : {10000000LL, 1000000LL, 1000LL, 100LL}) {
    if (time.nanoseconds % step == 0) {
      return step;
    }
  }
  return 1;
}

bool same_stored_time(FileTime frame, FileTime output, std::int64_t file_system_step) noexcept {
  const std::int64_t step = file_system_step > 0 ? file_system_step : time_step(output);
  return cut_to(frame, step) == output;
}

bool is_complete(const PathInfo& frame, const PathInfo& output, const OutputMarks& marks,
                 const OutputFormat& format, std::uint64_t header_digest, const ClipPlace* clip) {
  if (!of_output_length(frame, output, format)) {
    return false;
  }
  if (!marks.record.empty()) {
    TextBuilder expected;
    add_record(expected, frame, format, header_digest, clip);
    return marks.record == expected.view();
  }
  return same_stored_time(frame.modified, output.modified, marks.file_system_step) &&
         marks.header_describes_format;
}

} // namespace bitrell::frames
