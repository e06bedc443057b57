#include "clip/clip_job.hpp"

#include "platform/exit_status.hpp"
#include "run/name_listing.hpp"
#include "run/run_view.hpp"
#include "text/path_text.hpp"

#include "system_io.hpp"

#include <algorithm>

namespace bitrell::frames {

namespace {

std::string rate_text(const FrameRate& rate) {
  std::string text = std::to_string(rate.frames);
  if (rate.per_seconds != 1) {
    // Appended in steps: "/" + a temporary trips GCC 12's -Wrestrict.
    text += '/';
    text += std::to_string(rate.per_seconds);
  }
  return text;
}

} // namespace

void take_layout(OutputFormat& format) {
  if (!format.layout_named) {
    format.planar = true;
    format.components = ByteOrder::little;
  }
}

void take_defaults(Options& options, const ClipInfo& info, std::int64_t start) {
  OutputFormat& format = options.format;
  const fs::path& clip = *options.clip;
  if (!format.size) {
    format.size = info.size;
  }
  if (!format.dpx) {
    return;
  }
  DpxChoices& header = format.header;
  if (!header.frame_rate) {
    header.frame_rate = info.rate;
  }
  if (!header.source_name) {
    header.source_name = path_bytes(clip.stem());
  }
  if (!header.timecode && info.timecode) {
    const std::optional<Timecode> timecode = parse_timecode(*info.timecode);
    const std::string refusal =
        timecode ? timecode_refusal(*timecode, *header.frame_rate) : "it is no time code";
    if (refusal.empty()) {
      header.timecode = TimecodeOrigin{*timecode, start};
    } else {
      error_write(std::string(program) + ": the clip's time code " + escape(*info.timecode) +
                  " is left out: " + refusal + "\n");
    }
  }
}

FramePattern output_pattern(const Options& options) {
  if (options.request.output) {
    return parse_pattern(options.request.output->native()).pattern;
  }
  const fs::path& clip = *options.clip;
  FramePattern pattern;
  pattern.head = (clip.parent_path() / clip.stem()).native() + NativeString(1, '.');
  pattern.tail = fs::path(std::string(dpx_ending)).native();
  pattern.width = 4;
  return pattern;
}

std::string taken_from(const fs::path& clip, const ClipInfo& info) {
  return std::string(program) + ": " + escaped_path(clip) + ": " + std::to_string(info.size.width) +
         "x" + std::to_string(info.size.height) + ", " + std::to_string(info.frames) +
         " frames at " + rate_text(info.rate) + " a second" +
         (info.timecode ? ", time code " + escape(*info.timecode) : "") + "\n";
}

std::string short_clip_warning(const fs::path& clip, const ClipInfo& info) {
  if (info.listed <= info.table.packets) {
    return {};
  }
  return std::string(program) + ": " + escaped_path(clip) + ": its container lists " +
         std::to_string(info.listed) + " frames, but holds " + std::to_string(info.table.packets) +
         ": the clip may be cut short\n";
}

std::string select_frames(const Options& options, std::int64_t clip_frames, std::int64_t start,
                          std::vector<std::int64_t>& indexes) {
  if (options.request.frame_ranges) {
    RangeParse ranges = parse_ranges(*options.request.frame_ranges);
    if (!ranges.error.empty()) {
      return ranges.error;
    }
    std::sort(ranges.frames.begin(), ranges.frames.end());
    ranges.frames.erase(std::unique(ranges.frames.begin(), ranges.frames.end()),
                        ranges.frames.end());
    for (const std::int64_t number : ranges.frames) {
      if (number < start || number - start >= clip_frames) {
        return "--frames names frame " + std::to_string(number) + ", but the clip's frames are " +
               std::to_string(start) + "-" + std::to_string(start + clip_frames - 1);
      }
      indexes.push_back(number - start);
    }
  } else {
    if (static_cast<std::uint64_t>(clip_frames) > most_frames) {
      return "the clip has " + std::to_string(clip_frames) + " frames, more than " +
             std::to_string(most_frames) + ": convert it in parts with --frames";
    }
    for (std::int64_t index = 0; index < clip_frames; ++index) {
      indexes.push_back(index);
    }
  }
  const Slice slice = slice_of(indexes.size(), options.slice_index, options.slices);
  indexes.erase(indexes.begin() + static_cast<std::ptrdiff_t>(slice.last), indexes.end());
  indexes.erase(indexes.begin(), indexes.begin() + static_cast<std::ptrdiff_t>(slice.first));
  return {};
}

void make_frames(ClipJob& job, const OutputFormat& format) {
  // Each frame is taken for a file of its decoded bytes with the clip's time.
  PathInfo decoded = job.clip_status;
  decoded.size = format.sized_frame_bytes();
  for (const std::int64_t index : job.indexes) {
    Frame frame;
    frame.input = job.clip;
    frame.number = job.start + index;
    frame.output = job.outputs.path(*frame.number);
    frame.input_seen = Glance(decoded);
    job.frames.push_back(std::move(frame));
  }
}

Completeness completeness(const ClipJob& job, std::size_t k, const OutputFormat& format) {
  const ClipPlace place = job.place(job.indexes[k]);
  return has_complete_output(job.frames[k], format, &place);
}

int list_missing(const ClipJob& job, const Options& options) {
  NameListing listing(options.request.null_separated);
  bool any = false;
  std::int64_t unrecorded = 0;
  for (std::size_t k = 0; k < job.frames.size(); ++k) {
    if (!options.redo) {
      if (const Completeness done = completeness(job, k, options.format);
          done != Completeness::incomplete) {
        unrecorded += done == Completeness::unrecorded ? 1 : 0;
        continue;
      }
    }
    any = true;
    listing.add(job.frames[k].output);
  }
  listing.finish();
  if (unrecorded > 0) {
    error_write(unrecorded_warning(unrecorded));
  }
  return exit_code(any ? ExitStatus::incomplete : ExitStatus::complete);
}

} // namespace bitrell::frames
