// A delivery's check on real files, its whole transcript: each sequence's
// line, its problems, the count, and the exit status.

#include "check/delivery_check.hpp"

#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

#ifndef _WIN32 // the transcript is taken from descriptor 1

class DeliveryCheck : public bitrell::testing::ScratchFolder {
protected:
  // Frame `number` of a 4 x 2 sequence at 24 frames a second, 01:00:00:00 on
  // frame 1001, its frame position `position` (its number by default).
  void deliver(std::int64_t number, std::optional<std::int64_t> position = std::nullopt) {
    DpxFields fields;
    fields.size = {4, 2};
    fields.frame_name = "A001";
    fields.frame_number = position.value_or(number);
    fields.choices.frame_rate = FrameRate{24, 1};
    fields.time_code = timecode_after({1, 0, 0, 0, false}, number - 1001, {24, 1}).bcd({24, 1});
    const auto header = dpx_header(fields);
    put(name(number), std::string(header.begin(), header.end()) + std::string(32, '\0'));
  }
  fs::path name(std::int64_t number) const {
    return folder_ / ("s." + std::to_string(number) + ".dpx");
  }

  // The check of the files numbered `numbers` (those missing included): its
  // transcript, with the folder's path as "d", and its exit status.
  std::pair<int, std::string> check(const std::vector<std::int64_t>& numbers) {
    std::vector<Frame> files;
    for (const std::int64_t number : numbers) {
      Frame frame;
      frame.input = name(number);
      frame.number = number;
      files.push_back(frame);
    }
    Options options;
    options.progress = Options::Show::never;
    ::testing::internal::CaptureStdout();
    const int status = check_files(files, CheckExtras{}, options);
    const std::string out = ::testing::internal::GetCapturedStdout();
    return {status, with_folder_as_d(out)};
  }
};

TEST_F(DeliveryCheck, AWholeSequenceIsSaidAndPasses) {
  for (std::int64_t n = 1001; n <= 1003; ++n) {
    deliver(n);
  }
  EXPECT_EQ(
      check({1001, 1002, 1003}),
      std::make_pair(0, std::string("d/s.%04d.dpx 1001-1003: 3 files of 4x2 RGB 10-bit filled "
                                    "(method A), big-endian, 24 fps, time code 01:00:00:00 "
                                    "to 01:00:00:02\n3 files checked: 0 problems in 0 "
                                    "files\n")));
}

TEST_F(DeliveryCheck, EachProblemIsNamedOnceAfterTheSequencesLine) {
  // Every frame position 100 past its number, and frame 1003 gone.
  for (const std::int64_t n : {1001, 1002, 1004}) {
    deliver(n, n + 100);
  }
  EXPECT_EQ(
      check({1001, 1002, 1003, 1004}),
      std::make_pair(1, std::string("d/s.%04d.dpx 1001-1004: 3 files of 4x2 RGB 10-bit filled "
                                    "(method A), big-endian, 24 fps, time code 01:00:00:00 "
                                    "to 01:00:00:03\n"
                                    "d/s.%04d.dpx 1001-1004, 3 files: frame position its "
                                    "name's number + 100\n"
                                    "d/s.1003.dpx: missing from the sequence\n"
                                    "3 files checked: 4 problems in 4 files\n")));
}

#endif

} // namespace
