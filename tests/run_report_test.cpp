// What a batch reports: the count line and the joblog's lines.

#include "run/run_report.hpp"

#include <gtest/gtest.h>

namespace {

using namespace bitrell::frames;
using Kind = Outcome::Kind;

TEST(Tally, StoppedFramesCountAsFailedAndTheLineAddsUp) {
  Tally tally;
  // The part about frames not started appears only when the total exceeds the frames added, so an
  // empty run has none.
  EXPECT_EQ(tally.summary(0), "0 frames: 0 converted, 0 already complete, 0 failed\n");
  EXPECT_EQ(tally.summary(40), "40 frames: 0 converted, 0 already complete, 0 failed, "
                               "40 not started\n");
  for (const Kind kind : {Kind::converted, Kind::complete, Kind::complete, Kind::failed,
                          Kind::stopped, Kind::converted, Kind::converted}) {
    tally.add(kind);
  }
  // The one stopped frame joins the one failed, so 3 + 2 + 2 accounts for all 7.
  EXPECT_EQ(tally.summary(7), "7 frames: 3 converted, 2 already complete, 2 failed\n");
  // The same tally against a larger total: 12 - 7 leaves 5 not started.
  EXPECT_EQ(tally.summary(12), "12 frames: 3 converted, 2 already complete, 2 failed, "
                               "5 not started\n");
}

TEST(Tally, TimeLeftFollowsThePaceOfTheFramesTried) {
  Tally tally;
  EXPECT_EQ(tally.progress(10, 0, 3.0).left, -1.0); // nothing tried: not known yet
  // Complete frames took no time: 2 tried in 4 s, 10 of 16 left, so 20 s.
  for (const Kind kind : {Kind::complete, Kind::complete, Kind::complete, Kind::complete,
                          Kind::converted, Kind::failed}) {
    tally.add(kind);
  }
  const Progress now = tally.progress(16, 123456, 4.0);
  // Done counts all six outcomes, the complete and the failed ones too, although only two of them
  // set the pace.
  EXPECT_EQ(now.frames_done, 6);
  EXPECT_EQ(now.frames_total, 16);
  EXPECT_EQ(now.failed, 1);
  EXPECT_EQ(now.bytes, 123456);
  EXPECT_DOUBLE_EQ(now.elapsed, 4.0);
  EXPECT_DOUBLE_EQ(now.left, 20.0);
  EXPECT_EQ(tally.progress(6, 0, 4.0).left, 0.0);   // all done
  EXPECT_EQ(tally.progress(-1, 0, 4.0).left, -1.0); // a stream's end: not known
}

TEST(Joblog, OneLinePerFrameWhateverItsName) {
  // The name holds a tab, a line break, a backslash and an escape character. Left raw, the tab
  // would add a field and the line break would split the record in two.
  const Frame frame{"f/a\tb\nc\\d\x1b.rgba16", "out/a.rgb10", {}, false, {}, {}, {}};
#ifdef _WIN32
  const std::string name = "f/a\\tb\\nc\\d\\x1b.rgba16"; // a backslash is a separator
#else
  const std::string name = "f/a\\tb\\nc\\\\d\\x1b.rgba16";
#endif
  const Outcome failed{Kind::failed, "Input file failed to read: Input/output error", 0, {}};
  // Eight fields parted by tabs. Both times are written with three decimals, so a start ending in
  // .3174 is cut to .317 and 0.25 is padded to 0.250.
  EXPECT_EQ(joblog_line({frame, "node7", 1797358143.3174, 0.25, failed}),
            name + "\tout/a.rgb10\tnode7\t1797358143.317\t0.250\t0\tfailed\t"
                   "Input file failed to read: Input/output error\n");
  const Outcome converted{Kind::converted, "", 16588800, {}};
  // An empty message still has its tab before the newline, so the line keeps its eight fields.
  // 1.0005 s is expected as 1.000.
  EXPECT_EQ(joblog_line({frame, "n", 0.0, 1.0005, converted}),
            name + "\tout/a.rgb10\tn\t0.000\t1.000\t16588800\tconverted\t\n");
}

} // namespace
