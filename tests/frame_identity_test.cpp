// Which file each frame is, and whether its output may exist, on real files:
// an output folder is listed once, and only what it may hold is looked at.

#include "gather/frame_identity.hpp"

#include "scratch_folder.hpp"
#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

class FrameIdentity : public bitrell::testing::ScratchFolder {
protected:
  Frame frame(const std::string& name, const fs::path& output) {
    Frame frame;
    frame.input = folder_ / "in" / name;
    put(frame.input, "data");
    frame.output = output;
    return frame;
  }
};

TEST_F(FrameIdentity, AnOutputIsLookedAtOnlyWhereItsFolderMayHoldIt) {
  put(folder_ / "listed" / "held.rgb10", "data");
  put(folder_ / "listed" / "CASE.RGB10", "data");
  put(folder_ / "plain", "data"); // a file where an output folder would be
  std::vector<Frame> frames = {
      frame("a.rgba16", folder_ / "missing" / "a.rgb10"), // a folder not yet made
      frame("b.rgba16", folder_ / "listed" / "b.rgb10"),  // listed, no such name
      frame("c.rgba16", folder_ / "listed" / "held.rgb10"),
      frame("d.rgba16", folder_ / "listed" / "case.rgb10"), // another case may be it
      frame("e.rgba16", folder_ / "plain" / "e.rgb10"),     // a folder that cannot be listed
  };
  OutputFolders listed;
  ASSERT_EQ(identify(frames, false, listed), "");
  // Another case names the same file only where the file system ignores case.
  const bool case_ignored = fs::exists(folder_ / "listed" / "case.rgb10");
  const struct {
    bool absent, looked_at;
  } expected[] = {{true, false}, {true, false}, {false, true}, {!case_ignored, true}, {true, true}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(path_bytes(frames[i].output));
    EXPECT_EQ(frames[i].output_absent, expected[i].absent);
    EXPECT_EQ(frames[i].output_seen.taken(), expected[i].looked_at);
    EXPECT_TRUE(frames[i].failure.empty());
  }
  EXPECT_TRUE(frames[2].output_seen.info().exists);
  // The names of each folder listed, as they are, for the sweep of temporaries.
  ASSERT_EQ(listed.count(folder_ / "listed"), 1U);
  std::vector<NativeString> names = listed[folder_ / "listed"];
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<NativeString>{fs::path("CASE.RGB10").native(),
                                              fs::path("held.rgb10").native()}));
  EXPECT_TRUE(listed[folder_ / "missing"].empty());
}

TEST_F(FrameIdentity, EachFrameOnceAndEachOutputOnce) {
  // One file by two spellings with one output: one frame. Two files with one
  // output: the second fails. An output that is a frame's input: refused.
  std::vector<Frame> frames = {frame("a.rgba16", folder_ / "out" / "a.rgb10"),
                               frame("a.rgba16", folder_ / "out" / "a.rgb10"),
                               frame("b.rgba16", folder_ / "out" / "a.rgb10")};
  frames[1].input = folder_ / "in" / "." / "a.rgba16";
  OutputFolders listed;
  ASSERT_EQ(identify(frames, true, listed), "");
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0].failure, "");
  EXPECT_EQ(frames[1].failure, "its output " + path_bytes(folder_ / "out" / "a.rgb10") +
                                   " is also that of " + path_bytes(folder_ / "in" / "a.rgba16"));
  std::vector<Frame> onto_a_frame = {frame("c.rgba16", folder_ / "in" / "d.rgba16"),
                                     frame("d.rgba16", folder_ / "out" / "d.rgb10")};
  EXPECT_EQ(identify(onto_a_frame, false, listed),
            "the output " + escaped_path(folder_ / "in" / "d.rgba16") + " of " +
                escaped_path(folder_ / "in" / "c.rgba16") + " is the frame " +
                escaped_path(folder_ / "in" / "d.rgba16"));
}

} // namespace
