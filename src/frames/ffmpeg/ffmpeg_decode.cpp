#include "ffmpeg/ffmpeg_decode.hpp"

#include "ffmpeg/clip_probe.hpp"

#include <chrono>

namespace bitrell::frames {

namespace {

// Where the user's setting is none, ffmpeg's large packets come from huge pages:
// without it each frame's packet is fresh memory, a page fault every 4 KiB.
const std::vector<std::string> ffmpeg_environment = {"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};

// How long the times' reader waits on a silent list before it looks whether
// it is to end.
constexpr int reader_check_milliseconds = 50;

// The pixel format ffmpeg writes: the run's --pix-fmt, planar 16-bit by default.
std::string pixel_format(const OutputFormat& format) {
  return std::string(format.planar ? "gbrp16" : "rgba64") +
         (format.components == ByteOrder::little ? "le" : "be");
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

} // namespace

std::vector<std::string> decode_arguments(const fs::path& clip, const DecodeRequest& request,
                                          const OutputFormat& format) {
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error"};
  if (request.timed) {
    arguments.emplace_back("-copyts");
  }
  if (request.seek) {
    arguments.insert(arguments.end(),
                     {"-seek_timestamp", "1", "-noaccurate_seek", "-ss", *request.seek});
  }
  arguments.insert(arguments.end(), {"-i", clip_argument(clip)});
  // Each output ends after the frames asked for: ffmpeg goes on while either does.
  const auto limit = [&] {
    if (request.frames) {
      arguments.insert(arguments.end(), {"-frames:v", std::to_string(*request.frames)});
    }
  };
  if (request.timed) {
    arguments.insert(arguments.end(), {"-map", "0:v:0"});
    limit();
    arguments.insert(arguments.end(),
                     {"-fps_mode", "passthrough", "-enc_time_base", "-1", "-c:v", "wrapped_avframe",
                      "-flush_packets", "1", "-f", "framecrc", "pipe:3"});
  }
  arguments.insert(arguments.end(), {"-map", "0:v:0"});
  limit();
  arguments.insert(arguments.end(), {"-fps_mode", "passthrough"});
  if (request.scale) {
    arguments.insert(arguments.end(), {"-s", std::to_string(request.scale->width) + "x" +
                                                 std::to_string(request.scale->height)});
  }
  arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", pixel_format(format), "-"});
  return arguments;
}

std::string start_decode(ChildProcess& decoder, const fs::path& ffmpeg, const fs::path& clip,
                         const DecodeRequest& request, const OutputFormat& format) {
  return decoder.start(ffmpeg, decode_arguments(clip, request, format), ffmpeg_environment,
                       request.timed);
}

void PictureTimeLines::take(std::string_view line) {
  constexpr std::string_view base_line = "#tb 0: ";
  if (line.substr(0, base_line.size()) == base_line) {
    time_base = parse_time_base(trimmed(line.substr(base_line.size())));
    return;
  }
  if (line.empty() || line.front() == '#') {
    return;
  }
  // "stream, dts, pts, duration, size, checksum"
  std::string_view fields[3];
  for (std::string_view& field : fields) {
    const auto comma = line.find(',');
    if (comma == std::string_view::npos) {
      return;
    }
    field = trimmed(line.substr(0, comma));
    line.remove_prefix(comma + 1);
  }
  if (fields[0] != "0") {
    return;
  }
  const std::string_view pts = fields[2];
  const bool negative = !pts.empty() && pts.front() == '-';
  std::int64_t value = 0;
  for (const char c : negative ? pts.substr(1) : pts) {
    if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10) {
      return;
    }
    value = value * 10 + (c - '0');
  }
  times.push_back(negative ? -value : value);
}

PictureTimes::PictureTimes(File& channel) : channel_(channel) {
  reader_ = std::thread([this] { read(); });
}

PictureTimes::~PictureTimes() {
  closing_.store(true);
  reader_.join();
}

void PictureTimes::read() {
  std::string pending; // a line not yet ended
  unsigned char buffer[16384];
  while (!closing_.load() && channel_.is_open()) {
    if (!channel_.wait_readable(reader_check_milliseconds)) {
      continue;
    }
    const std::int64_t got = channel_.read_some(buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    pending.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    std::size_t from = 0;
    const std::lock_guard lock(mutex_);
    for (std::size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', from)) {
      lines_.take(std::string_view(pending).substr(from, end - from));
      from = end + 1;
    }
    pending.erase(0, from);
    changed_.notify_all();
  }
  const std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

std::optional<std::int64_t> PictureTimes::time_of(std::int64_t n, TimeBase time_base,
                                                  int (*stop_requested)() noexcept) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_requested() != 0) {
      return std::nullopt;
    }
    if (lines_.time_base && !(*lines_.time_base == time_base)) {
      return std::nullopt;
    }
    if (static_cast<std::int64_t>(lines_.times.size()) > n) {
      return lines_.times[static_cast<std::size_t>(n)];
    }
    if (ended_) {
      return std::nullopt;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(reader_check_milliseconds));
  }
}

} // namespace bitrell::frames
