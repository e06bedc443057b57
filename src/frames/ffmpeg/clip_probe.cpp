#include "ffmpeg/clip_probe.hpp"

#include "platform/host.hpp"
#include "text/json_text.hpp"
#include "text/path_text.hpp"
#include "text/whole_number.hpp"

namespace bitrell::frames {

namespace {

// ffprobe's facts of a stream are small; a larger answer is not what was
// asked for. A table takes some 25 bytes a packet: 64 MiB holds millions.
constexpr std::int64_t most_probe_bytes = 1 << 20;
constexpr std::int64_t most_table_bytes = std::int64_t{1} << 26;
// How long a read of ffprobe's answer waits before it looks for a stop.
constexpr int stop_check_milliseconds = 100;

const JsonValue* first_stream(const JsonValue& root) {
  const JsonValue* streams = root.member("streams");
  return streams && streams->kind == JsonValue::Kind::array && !streams->items.empty()
             ? &streams->items[0]
             : nullptr;
}

std::optional<std::int64_t> number_of(const JsonValue* value, std::int64_t least,
                                      std::int64_t most) {
  const std::optional<std::string> text = value ? value->scalar() : std::nullopt;
  return text ? whole_number(*text, least, most) : std::nullopt;
}

std::optional<FrameRate> rate_of(const JsonValue* value) {
  const std::optional<std::string> text = value ? value->scalar() : std::nullopt;
  return text ? parse_frame_rate(*text) : std::nullopt;
}

std::optional<std::string> timecode_tag(const JsonValue* owner) {
  const JsonValue* tags = owner ? owner->member("tags") : nullptr;
  if (!tags) {
    return std::nullopt;
  }
  // Tags keep the case their container gives them: "timecode", "TIMECODE".
  for (const char* name : {"timecode", "TIMECODE"}) {
    if (const JsonValue* value = tags->member(name);
        value && value->kind == JsonValue::Kind::string) {
      return value->text;
    }
  }
  return std::nullopt;
}

// Starts ffprobe with `arguments` after its name: why it cannot, or "".
std::string start_probe(ChildProcess& probe, const fs::path& ffprobe,
                        std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ffprobe");
  if (std::string refusal = probe.start(ffprobe, arguments); !refusal.empty()) {
    return "cannot start " + escaped_path(ffprobe) + ": " + refusal;
  }
  return {};
}

// Reads a started ffprobe's standard output (at most `most` bytes) and waits
// for it to end: why what it says cannot be had, or "".
std::string finish_probe(ChildProcess& probe, std::int64_t most, std::string& output) {
  unsigned char buffer[65536];
  for (;;) {
    if (stop_signal() != 0) {
      return "stopped";
    }
    if (!probe.output().wait_readable(stop_check_milliseconds)) {
      continue;
    }
    const std::int64_t got = probe.output().read_some(buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    if (static_cast<std::int64_t>(output.size()) + got > most) {
      probe.stop();
      return "ffprobe says more than " + std::to_string(most) + " bytes";
    }
    output.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
  const ChildEnd end = probe.wait();
  if (stop_signal() != 0) {
    return "stopped";
  }
  if (!end.succeeded()) {
    const std::string tail = probe.error_tail();
    return "ffprobe failed (" + end.text() + ")" + (tail.empty() ? "" : ": " + escape(tail));
  }
  return {};
}

} // namespace

std::string read_probe(std::string_view json, ClipInfo& info) {
  const std::optional<JsonValue> root = parse_json(json);
  if (!root) {
    return "ffprobe's output is not JSON";
  }
  const JsonValue* stream = first_stream(*root);
  if (!stream) {
    return "it has no video stream";
  }
  const std::optional<std::int64_t> width = number_of(stream->member("width"), 1, largest_side);
  const std::optional<std::int64_t> height = number_of(stream->member("height"), 1, largest_side);
  if (!width || !height) {
    return "its video stream has no size";
  }
  info.size = {*width, *height};
  info.listed = number_of(stream->member("nb_frames"), 1, largest_frame).value_or(0);
  const std::optional<std::string> time_base =
      stream->member("time_base") ? stream->member("time_base")->scalar() : std::nullopt;
  info.time_base = time_base ? parse_time_base(*time_base) : std::nullopt;
  const std::optional<FrameRate> average = rate_of(stream->member("avg_frame_rate"));
  const std::optional<FrameRate> base = rate_of(stream->member("r_frame_rate"));
  if (!average && !base) {
    return "its video stream has no frame rate";
  }
  info.rate = base ? *base : *average;
  info.timecode = timecode_tag(stream);
  if (!info.timecode) {
    info.timecode = timecode_tag(root->member("format"));
  }
  return {};
}

std::string clip_argument(const fs::path& clip) { return "file:" + clip.string(); }

std::string probe_clip(const fs::path& ffprobe, const fs::path& clip, ClipInfo& info) {
  const std::vector<std::string> common = {"-v", "error", "-select_streams", "v:0"};
  std::vector<std::string> facts_arguments = common;
  facts_arguments.insert(
      facts_arguments.end(),
      {"-of", "json", "-show_entries",
       "stream=width,height,time_base,nb_frames,r_frame_rate,avg_frame_rate:stream_tags="
       "timecode:format_tags=timecode",
       clip_argument(clip)});
  // The table: a demux of the stream, not a decode. The container's own count
  // of frames is not taken: an edit list shows fewer than it holds. Both
  // programs start at once; the table waits in its pipe until it is read.
  std::vector<std::string> table_arguments = common;
  table_arguments.insert(table_arguments.end(), {"-of", "csv=p=0", "-show_entries",
                                                 "packet=pts,dts,flags", clip_argument(clip)});
  ChildProcess facts;
  ChildProcess table;
  if (std::string refusal = start_probe(facts, ffprobe, facts_arguments); !refusal.empty()) {
    return refusal;
  }
  if (std::string refusal = start_probe(table, ffprobe, table_arguments); !refusal.empty()) {
    return refusal;
  }
  std::string output;
  if (std::string refusal = finish_probe(facts, most_probe_bytes, output); !refusal.empty()) {
    return refusal;
  }
  if (std::string refusal = read_probe(output, info); !refusal.empty()) {
    return refusal;
  }
  output.clear();
  if (std::string refusal = finish_probe(table, most_table_bytes, output); !refusal.empty()) {
    return refusal;
  }
  info.table = read_packet_table(output, info.time_base);
  info.frames = static_cast<std::int64_t>(info.table.times.size());
  if (info.frames == 0) {
    return "it has no frames";
  }
  return {};
}

} // namespace bitrell::frames
