#include "media/output_format.hpp"

#include "text/path_text.hpp"
#include "text/whole_number.hpp"

#include <algorithm>

namespace bitrell::frames {

std::string OutputFormat::size_refusal(std::int64_t frame_bytes) const {
  if (fits_size(frame_bytes)) {
    return {};
  }
  return "Input file is " + std::to_string(frame_bytes) + " bytes; a " +
         std::to_string(size->width) + "x" + std::to_string(size->height) + " frame is " +
         std::to_string(sized_frame_bytes()) + " bytes";
}

std::string settle(OutputFormat& format, const RunStart& start) {
  // Without @N a time code is the first numbered frame's: of all the frames
  // named, so that every slice of a job array counts from the same one.
  if (std::optional<TimecodeOrigin>& origin = format.header.timecode; origin && !origin->frame) {
    origin->frame = start.first_frame.value_or(0);
  }
  format.run_created = dpx_time(start.now);
  format.fixed_created.reset();
  if (start.source_date_epoch != nullptr && format.dpx) {
    const std::optional<std::int64_t> created =
        whole_number(start.source_date_epoch, 0, last_dpx_time);
    if (!created) {
      return "SOURCE_DATE_EPOCH is not a time in seconds since 1970: " +
             escape(start.source_date_epoch);
    }
    format.fixed_created = dpx_time(*created);
  }
  return {};
}

std::string OutputFormat::created(const std::optional<FileTime>& source) const {
  if (fixed_created) {
    return *fixed_created;
  }
  return source ? dpx_time(std::clamp<std::int64_t>(source->seconds, 0, last_dpx_time))
                : run_created;
}

} // namespace bitrell::frames
