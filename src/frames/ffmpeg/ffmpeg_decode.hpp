#pragma once

// What starts ffmpeg to decode a clip's first video stream into a pipe of raw
// frames, in the outputs' layout and size, each picture once in presentation
// order (-fps_mode passthrough), for a clip's run and for the check of one.
//
// A conversion's decode also says each picture's time: ffmpeg's first output
// is a frame CRC list (-f framecrc) of the same pictures, unconverted and
// wrapped (so it costs next to nothing), on descriptor 3, in the stream's own
// time base (-enc_time_base -1) and times (-copyts), a line flushed for each
// picture before its raw frame goes into the pipe. PictureTimes reads it.

#include "ffmpeg/clip_table.hpp"
#include "media/dpx.hpp"
#include "media/output_format.hpp"
#include "platform/child_process.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bitrell::frames {

/// One decode of a clip.
struct DecodeRequest {
  /// Where ffmpeg seeks to, in the stream's own seconds (ClipTable::seek_for);
  /// nothing: from the clip's start. The pictures before the ones wanted are
  /// handed over too (no trimming by ffmpeg), each known by its time.
  std::optional<std::string> seek;
  std::optional<std::int64_t> frames; ///< at most this many pictures
  std::optional<FrameSize> scale;     ///< the outputs' size, where it is not the clip's
  bool timed = false;                 ///< each picture's time on descriptor 3
};

/// ffmpeg's arguments (its own name first) for `request` of `clip`, in
/// `format`'s layout.
std::vector<std::string> decode_arguments(const fs::path& clip, const DecodeRequest& request,
                                          const OutputFormat& format);

/// Starts `ffmpeg` on `clip` for `request`: why it cannot start, or an empty string.
std::string start_decode(ChildProcess& decoder, const fs::path& ffmpeg, const fs::path& clip,
                         const DecodeRequest& request, const OutputFormat& format);

/// The pictures' times as ffmpeg's frame CRC list gives them, a line at a time.
struct PictureTimeLines {
  std::optional<TimeBase> time_base; ///< from its "#tb 0: 1/90000"
  std::vector<std::int64_t> times;   ///< each picture's presentation time, in turn

  /// Takes one line (without its line break).
  void take(std::string_view line);
};

/// The times of a decode's pictures, read from ffmpeg's descriptor 3 on a
/// thread of its own until it ends or this goes.
class PictureTimes {
public:
  explicit PictureTimes(File& channel);
  PictureTimes(const PictureTimes&) = delete;
  PictureTimes& operator=(const PictureTimes&) = delete;
  ~PictureTimes();

  /// The time of the decode's picture `n` (from 0), in `time_base`, waiting for
  /// it to come: nothing when ffmpeg gives none (its list ended first, or its
  /// times are in another base) or the run is stopping.
  std::optional<std::int64_t> time_of(std::int64_t n, TimeBase time_base,
                                      int (*stop_requested)() noexcept);

private:
  void read();

  File& channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  PictureTimeLines lines_; // behind mutex_
  bool ended_ = false;     // behind mutex_
  std::atomic<bool> closing_{false};
  std::thread reader_;
};

} // namespace bitrell::frames
