#include "check/delivery_sequences.hpp"

#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

std::vector<Frame> files_named(const std::vector<std::string>& names) {
  std::vector<Frame> files;
  for (const std::string& name : names) {
    Frame frame;
    frame.input = path_of(name);
    files.push_back(frame);
  }
  return files;
}

// A text's paths with '/' between folders, as on POSIX; Windows names a
// sequence's pattern with its own separator.
std::string generic(std::string text) {
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

std::vector<std::string> names_of(const std::vector<Frame>& files) {
  std::vector<std::string> names;
  for (const Frame& frame : files) {
    names.push_back(path_bytes(frame.input.generic_string()));
  }
  return names;
}

TEST(DeliverySequences, EachSequencesGapsComeBeforeItsNextFile) {
  // Two sequences interleaved, a file without a number between: each gap is
  // named at the width of its sequence's first file, and numbered.
  std::vector<Frame> files =
      files_named({"d/s.0001.dpx", "d/o.7.dpx", "d/s.0004.dpx", "d/poster.dpx", "d/o.9.dpx",
                   "d/s.0005.dpx", "d/S.0007.dpx"});
  add_gaps(files);
  EXPECT_EQ(names_of(files),
            (std::vector<std::string>{"d/s.0001.dpx", "d/o.7.dpx", "d/s.0002.dpx", "d/s.0003.dpx",
                                      "d/s.0004.dpx", "d/poster.dpx", "d/o.8.dpx", "d/o.9.dpx",
                                      "d/s.0005.dpx", "d/S.0007.dpx"}));
  EXPECT_EQ(files[2].number, 2);
  EXPECT_EQ(files[6].number, 8);
}

TEST(DeliverySequences, AFrameGivenTwiceNamesTheFirstFile) {
  struct Row {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> twice;
  };
  const Row rows[] = {
      {"another width",
       {"d/s.1003.dpx", "d/s.01003.dpx"},
       {"", "frame 1003 again: d/s.1003.dpx is it too"}},
      {"another case of ending",
       {"d/s.1003.DPX", "d/s.1003.dpx"},
       {"", "frame 1003 again: d/s.1003.DPX is it too"}},
      {"a copy in a subfolder",
       {"d/s.1003.dpx", "d/copy/s.1003.dpx"},
       {"", "frame 1003 again: d/s.1003.dpx is it too"}},
      {"names that are their numbers",
       {"d/1003.dpx", "d/x/1003.dpx"},
       {"", "frame 1003 again: d/1003.dpx is it too"}},
      {"other frames and names",
       {"d/s.1003.dpx", "d/s.1004.dpx", "d/t.1003.dpx", "d/a.dpx"},
       {"", "", "", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(files_twice(files_named(row.names)), row.twice);
  }
}

TEST(DeliverySequences, TheCountNamesTheSequencesWhereThereAreMoreThanOne) {
  struct Row {
    std::vector<std::string> names;
    std::string named;
  };
  const Row rows[] = {
      {{"d/s.1001.dpx", "d/s.1003.dpx"}, ""},
      {{"d/a.dpx", "d/b.dpx"}, ""},
      {{"d/s.1002.dpx", "d/s.1001.dpx", "d/o.7.dpx"},
       "2 sequences (d/o.%d.dpx 7, d/s.%04d.dpx 1001-1002)"},
      {{"d/s.1001.dpx", "d/a.dpx", "d/b.dpx"},
       "1 sequence (d/s.%04d.dpx 1001) and 2 files without a frame number"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(generic(sequences_named(files_named(row.names))), row.named);
  }
  EXPECT_EQ(sequence_key(path_of("d/s.1001.dpx")), sequence_key(path_of("d/s.01002.dpx")));
  EXPECT_NE(sequence_key(path_of("d/s.1001.dpx")), sequence_key(path_of("d/s.1001.DPX")));
}

} // namespace
