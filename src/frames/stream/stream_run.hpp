#pragma once

// A stream's frames: a clip's raw frames back to back (what ffmpeg -f rawvideo
// writes), read in order from a pipe or a file, each converted to the output
// its number names, by the rules of the frames: a temporary renamed into place
// only when whole, DPX headers, the joblog, the count line.
//
// The run's thread reads the stream, a large block at a time, while one writer
// thread packs and writes what it has read: a producer feeding the pipe never
// waits on the disk while a core is free. What they share is a queue of eight
// 1 MiB blocks; the writer holds besides the words of one block and, for
// planar frames, the G and B planes of one frame (4 bytes a pixel), so that a
// run's memory is bounded whatever the stream's length.

#include "ffmpeg/ffmpeg_decode.hpp"
#include "run/frame_job.hpp"
#include "run/run_view.hpp"
#include "system_io.hpp"
#include "text/sequence.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bitrell::frames {

/// A clip's stream: what its outputs' records name, and how its pictures are
/// known. Its frames are numbered by their index in the clip.
struct ClipSource {
  PathInfo clip; ///< the clip's status
  /// Where the pictures are known by their times (a decode started anywhere):
  /// the decode's times and the clip's table. Otherwise the stream starts at
  /// the clip's start, and each picture is known by its count.
  PictureTimes* times = nullptr;
  const ClipTable* table = nullptr;
};

struct StreamRequest {
  fs::path name;          ///< the stream's path; "-": standard input
  FramePattern outputs;   ///< numbers each frame's output
  std::int64_t start = 1; ///< the number of the stream's first frame
  /// The frames to convert, by their index in the stream (from 0), ascending;
  /// empty: every frame. The others are read past, and the stream is not read
  /// beyond the last.
  std::vector<std::int64_t> wanted;
  /// Of a clip's stream: each output then takes the clip's time and a record
  /// of where in the clip it came from.
  std::optional<ClipSource> clip;
};

/// Opens the stream `request` names as `stream`: why it cannot be, or an empty string.
std::string open_stream(const StreamRequest& request, File& stream);

/// What reading a stream came to.
struct StreamEnd {
  std::int64_t bytes = 0;    ///< the stream's bytes read
  bool writer_ended = false; ///< the writer stopped the run (a frame failed, or a stop)
  /// The frames settled, of those wanted: each begun has its outcome, each
  /// passed is in `passed`.
  std::int64_t begun = 0;
  /// The frames wanted whose pictures did not come where they should have (a
  /// later picture came first), by their index: none has an outcome.
  std::vector<std::int64_t> passed;
  std::vector<Frame> written; ///< the frames converted, in order
};

/// Converts every frame of `stream`, every output written whole or not at all
/// (an output that exists is replaced); each frame's outcome goes to `view`,
/// which the writer thread draws while it runs. A frame that cannot be written
/// ends the run; so does a stop, which the run's thread checks between reads.
StreamEnd convert_stream(File& stream, const StreamRequest& request, const JobContext& context,
                         RunView& view);

/// What listing a stream came to: its bytes read, and why it could not be read
/// further, if it could not.
struct StreamListing {
  std::int64_t bytes = 0;
  std::error_code read_error;
};

/// The outputs that converting the stream would write, a line each (or each
/// followed by a NUL), after reading it to its end or to a stop.
StreamListing list_stream(File& stream, const StreamRequest& request, const OutputFormat& format,
                          bool null_separated, int (*stop_requested)() noexcept);

/// Sweeps the temporaries that earlier runs of this host left for the outputs
/// `written` (remove_stale_temporaries).
Sweep sweep_stream_temporaries(const std::vector<Frame>& written, const StreamRequest& request,
                               const WriterIdentity& writer);

/// "stream ended 1234 bytes into frame 1048; a 1920x1080 frame is 16588800 bytes"
std::string ended_inside(std::int64_t bytes, std::int64_t number, const OutputFormat& format);

} // namespace bitrell::frames
