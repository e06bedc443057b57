// The batch command's progress line: its fields fitted to a width, and its units.

#include "run/progress_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using namespace bitrell::frames;

TEST(ProgressLine, FieldsDropFromTheRightToFitTheWidth) {
  Progress progress;
  progress.frames_done = 120;
  progress.frames_total = 2000;
  progress.failed = 3;
  progress.bytes = 1900000000;
  // 1900000000 bytes in 12 s give the 158 MB/s below, and 160 s left read as 2:40.
  progress.elapsed = 12.0;
  progress.left = 160.0;
  const std::string whole = "120/2000 frames  3 failed  1.90 GB  158 MB/s  0:12 elapsed  2:40 left";
  EXPECT_EQ(progress_line(progress, 200), whole);
  EXPECT_EQ(progress_line(progress, static_cast<int>(whole.size())), whole);
  // One column short, the last field goes whole, with the two spaces before it, instead of being
  // cut.
  EXPECT_EQ(progress_line(progress, static_cast<int>(whole.size()) - 1),
            "120/2000 frames  3 failed  1.90 GB  158 MB/s  0:12 elapsed");
  // These two fields take 25 columns; the bytes would bring them to 34.
  EXPECT_EQ(progress_line(progress, 30), "120/2000 frames  3 failed");
  // Even the first field is too wide here, so it alone is cut, at 10 characters.
  EXPECT_EQ(progress_line(progress, 10), "120/2000 f");
  // With no failures the field is left out, and a negative time left shows as --:--. 3725 s is 1 h
  // 2 min 5 s.
  progress.failed = 0;
  progress.left = -1.0;
  progress.elapsed = 3725.0;
  EXPECT_EQ(progress_line(progress, 200),
            "120/2000 frames  1.90 GB  510 kB/s  1:02:05 elapsed  --:-- left");
  // A stream's frames: counted as they come, with no total and no time left.
  progress.frames_total = -1;
  EXPECT_EQ(progress_line(progress, 200), "120 frames  1.90 GB  510 kB/s  1:02:05 elapsed");
}

TEST(ProgressLine, BytesInThreeDigits) {
  // Units step by 1000, chosen after rounding: 9996 would become 10.00 kB, four digits, so it
  // reads 10.0 kB, and 999600000 reads 1.00 GB, not 1000 MB.
  const std::pair<double, const char*> rows[] = {
      {0, "0 B"},           {999, "999 B"},        {1000, "1.00 kB"},     {9994, "9.99 kB"},
      {9996, "10.0 kB"},    {16600000, "16.6 MB"}, {999400000, "999 MB"}, {999600000, "1.00 GB"},
      {2.07e12, "2.07 TB"},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(format_bytes(bytes), text);
  }
}

} // namespace
