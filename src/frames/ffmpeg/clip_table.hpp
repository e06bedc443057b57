#pragma once

// A clip's frames as its container gives them, read from a demux of its first
// video stream (ffprobe's packet table, edit lists applied): each frame's
// presentation time, in presentation order, and where its key frames are.
// Frame k (from 0) is the k-th picture of a whole decode; the table says at
// which time that picture comes, so that a decode started part-way knows each
// picture it hands over by its time, and where a range can be decoded from
// whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bitrell::frames {

/// The unit of a stream's times: num/den of a second.
struct TimeBase {
  std::int64_t num = 0;
  std::int64_t den = 0;
  friend bool operator==(const TimeBase&, const TimeBase&) = default;
};

/// "1/90000": a time base, or nothing.
std::optional<TimeBase> parse_time_base(std::string_view text);

struct ClipTable {
  /// A packet that a decode can start from.
  struct Key {
    std::int64_t time = 0;        ///< its presentation time
    std::int64_t decode_time = 0; ///< its decode time (its presentation time where none is given)
  };

  TimeBase time_base;
  /// Each frame's presentation time, ascending: the packets a decode shows
  /// (not those an edit list leaves out).
  std::vector<std::int64_t> times;
  /// The key packets, in decode order, those left out by an edit list among
  /// them (a decode may start there).
  std::vector<Key> keys;
  /// The packets of the stream, those an edit list leaves out among them.
  std::int64_t packets = 0;
  /// Whether the frames can be known by their times: every frame has one and
  /// no two are alike, and the time base is known. Otherwise a frame is known
  /// only by its count from the clip's start.
  bool timed = false;

  /// The frame whose time is `time`, or nothing.
  [[nodiscard]] std::optional<std::int64_t> frame_at(std::int64_t time) const;

  /// Where ffmpeg seeks to (in seconds, "12.345678", a time of the stream's
  /// own, not offset by the clip's start) so that frame `index` and every
  /// frame after it decode whole: before the key frame from which `index`
  /// decodes, between the key frame before that and it, which is far enough
  /// back for the B-frames and open-GOP leading pictures of either and lands
  /// there however a container seeks (to the key at or before a time, or to
  /// the first after a position). Nothing: decode from the clip's start.
  [[nodiscard]] std::optional<std::string> seek_for(std::int64_t index) const;
};

/// The table from ffprobe's CSV (-show_entries packet=pts,dts,flags -of csv=p=0:
/// "pts,dts,flags" a packet, "N/A" for a time not given, 'K' a key, 'D' left
/// out by an edit list), in `time_base` (from the stream's own facts).
ClipTable read_packet_table(std::string_view csv, std::optional<TimeBase> time_base);

} // namespace bitrell::frames
