// The run of the frames a command line names, on real files: its whole
// transcript and exit status when it converts, when it runs again, and when it
// only lists (-n) what it would convert.

#include "batch/frames_run.hpp"

#include "cli/option_rules.hpp"
#include "reference_word.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace bitrell::frames;

#ifndef _WIN32 // the transcript is taken from descriptor 1, and a FIFO fails

bool no_lists(const fs::path&, std::string&) { return false; }

class FramesRun : public bitrell::testing::ScratchFolder {
protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    put(folder_ / "a.rgba16", "abcdefgh");
    put(folder_ / "b.rgba16", std::string(16, 'x'));
    ASSERT_EQ(::mkfifo((folder_ / "p.rgba16").c_str(), 0600), 0); // no size to convert
  }

  // The run of `args` and the scratch folder: its exit status and its
  // standard output, with the folder's path as "d".
  std::pair<int, std::string> run(std::vector<fs::path> args) {
    args.push_back(folder_);
    Options options;
    EXPECT_EQ(read_options(args, options), "");
    ::testing::internal::CaptureStdout();
    const int status = frames_run(options, no_lists);
    const std::string out = ::testing::internal::GetCapturedStdout();
    return {status, with_folder_as_d(out)};
  }

  // The format's word for each group of 8 bytes of `frame`.
  static std::string packed(const std::string& frame) {
    std::string words;
    for (std::size_t at = 0; at < frame.size(); at += 8) {
      const bitrell::reference::Word word =
          bitrell::reference::word_of(reinterpret_cast<const unsigned char*>(frame.data()) + at);
      words.append(word.begin(), word.end());
    }
    return words;
  }
};

TEST_F(FramesRun, EachFrameIsConvertedOnceAndEachFailureNamed) {
  const std::string failed = "failed: d/p.rgba16: Input file size unknown\n";
  EXPECT_EQ(run({}), std::make_pair(1, failed + "3 frames: 2 converted, 0 already complete, "
                                                "1 failed\n"));
  EXPECT_EQ(content(folder_ / "a.rgb10"), packed("abcdefgh"));
  EXPECT_EQ(content(folder_ / "b.rgb10"), packed(std::string(16, 'x')));
  EXPECT_EQ(run({}), std::make_pair(1, failed + "3 frames: 0 converted, 2 already complete, "
                                                "1 failed\n"));
  EXPECT_EQ(run({"--redo", "-j1"}), std::make_pair(1, failed + "3 frames: 2 converted, 0 already "
                                                               "complete, 1 failed\n"));
}

TEST_F(FramesRun, ADryRunListsWhatItWouldConvertAndConvertsNothing) {
  EXPECT_EQ(run({"-n"}), std::make_pair(1, std::string("d/a.rgba16\nd/b.rgba16\nd/p.rgba16\n")));
  EXPECT_EQ(files(), 3U);
  EXPECT_EQ(run({"-j1"}).first, 1);
  fs::remove(folder_ / "b.rgb10");
  EXPECT_EQ(run({"-n"}), std::make_pair(1, std::string("d/b.rgba16\nd/p.rgba16\n")));
  fs::remove(folder_ / "p.rgba16");
  EXPECT_EQ(run({"-n"}), std::make_pair(1, std::string("d/b.rgba16\n")));
  EXPECT_EQ(run({}).first, 0);
  EXPECT_EQ(run({"-n"}), std::make_pair(0, std::string()));
}

#endif

} // namespace
