#include "run/frame_place.hpp"

#include "text/path_text.hpp"

namespace bitrell::frames {

std::string frame_source_name(const Frame& frame, const OutputFormat& format) {
  return format.header.source_name.value_or(path_bytes(frame.input.filename()));
}

std::optional<std::int64_t> frame_position(const Frame& frame) {
  return frame.number ? frame.number : number_in_name(frame.input);
}

std::optional<std::int64_t> first_position(std::span<const Frame> frames) {
  std::optional<std::int64_t> first;
  for (const Frame& frame : frames) {
    const std::optional<std::int64_t> position = frame_position(frame);
    if (position && (!first || *position < *first)) {
      first = position;
    }
  }
  return first;
}

FramePlace frame_place(const Frame& frame, const OutputFormat& format) {
  FramePlace place{frame_position(frame), std::nullopt};
  const std::optional<TimecodeOrigin>& origin = format.header.timecode;
  if (origin && place.position) {
    place.timecode = timecode_after(origin->timecode, *place.position - origin->frame.value_or(0),
                                    *format.header.frame_rate);
  }
  return place;
}

std::array<unsigned char, dpx_header_bytes>
frame_header(const Frame& frame, const FramePlace& place, const OutputFormat& format,
             std::string_view source_name, const std::optional<FileTime>& source_time) {
  DpxFields fields;
  fields.size = *format.size;
  fields.file_name = path_bytes(frame.output.filename());
  fields.frame_name = std::string(source_name);
  fields.created = format.created(source_time);
  fields.creator = std::string("Bitrell ") + BITRELL_VERSION;
  fields.frame_number = place.position;
  if (place.timecode) {
    fields.time_code = place.timecode->bcd(*format.header.frame_rate);
  }
  fields.choices = format.header;
  return dpx_header(fields);
}

std::array<unsigned char, dpx_header_bytes> conversion_header(const Frame& frame,
                                                              const OutputFormat& format) {
  return frame_header(frame, frame_place(frame, format), format, frame_source_name(frame, format),
                      std::nullopt);
}

} // namespace bitrell::frames
