#include "check/sequence_report.hpp"

#include "text/path_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

// A file of d/s.%04d.dpx, read (its header) or not, with its problems.
CheckedFile file(int number, bool read, std::vector<FileProblem> problems = {}) {
  CheckedFile checked;
  char name[32];
  std::snprintf(name, sizeof name, "d/s.%04d.dpx", number);
  checked.path = path_of(name);
  checked.opened = read;
  checked.read = read;
  checked.problems = std::move(problems);
  return checked;
}

CheckedFile missing(int number) { return file(number, false, {{"missing from the sequence", {}}}); }

// The report with '/' between folders, as on POSIX.
std::string report(const std::vector<CheckedFile>& files, const std::string& summary = {}) {
  std::string text = sequence_report(files, summary);
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return text;
}

TEST(SequenceReport, TheSummaryComesFirstWithTheRangeAndTheFilesThere) {
  EXPECT_EQ(report({file(1001, true), missing(1002), file(1003, true)}, "4x2 RGB"),
            "d/s.%04d.dpx 1001-1003: 2 files of 4x2 RGB\n"
            "d/s.1002.dpx: missing from the sequence\n");
  EXPECT_EQ(report({file(7, true)}, "4x2 RGB"), "d/s.%04d.dpx 7: 1 file of 4x2 RGB\n");
  EXPECT_EQ(report({file(7, true)}), ""); // words alone: nothing to say of them
}

TEST(SequenceReport, AProblemFilesInARowShareIsNamedOnceWithTheirRange) {
  const FileProblem little{"little-endian", {}};
  const auto position = [](int number) {
    return FileProblem{"frame position " + std::to_string(number + 5) + ", but its name says " +
                           std::to_string(number),
                       "frame position its name's number + 5"};
  };
  struct Row {
    const char* what;
    std::vector<CheckedFile> files;
    std::string lines;
  };
  const Row rows[] = {
      {"every file",
       {file(1, true, {little}), file(2, true, {little}), file(3, true, {little})},
       "d/s.%04d.dpx 1-3, 3 files: little-endian\n"},
      {"one file alone",
       {file(1, true), file(2, true, {little}), file(3, true)},
       "d/s.0002.dpx: little-endian\n"},
      {"a run broken by a file without it",
       {file(1, true, {little}), file(2, true, {little}), file(3, true), file(4, true, {little}),
        file(5, true, {little})},
       "d/s.%04d.dpx 1-2, 2 files: little-endian\nd/s.%04d.dpx 4-5, 2 files: little-endian\n"},
      // A gap or a file cut short has no header: it breaks no run of a
      // header's problem, and a gap of frames in a row is one.
      {"a gap inside a run",
       {file(1, true, {little}), missing(2), missing(3), file(4, true, {little})},
       "d/s.%04d.dpx 1-4, 2 files: little-endian\n"
       "d/s.%04d.dpx 2-3, 2 files: missing from the sequence\n"},
      {"each file's own words, alike shared",
       {file(1, true, {position(1)}), file(2, true, {position(2)})},
       "d/s.%04d.dpx 1-2, 2 files: frame position its name's number + 5\n"},
      {"alike words of one file are its own",
       {file(1, true, {position(1)}), file(2, true)},
       "d/s.0001.dpx: frame position 6, but its name says 1\n"},
      {"several problems, each named once in the order met",
       {file(1, true, {little, {"bit depth 12, but the first file's is 10", {}}}),
        file(2, true, {little})},
       "d/s.%04d.dpx 1-2, 2 files: little-endian\n"
       "d/s.0001.dpx: bit depth 12, but the first file's is 10\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(report(row.files), row.lines);
  }
}

TEST(SequenceReport, FilesWithoutANumberAreEachTheirOwn) {
  CheckedFile poster;
  poster.path = path_of("d/poster.dpx");
  poster.opened = poster.read = true;
  poster.problems = {{"little-endian", {}}};
  CheckedFile slate = poster;
  slate.path = path_of("d/slate.dpx");
  EXPECT_EQ(report({poster, slate}, "4x2 RGB"),
            "d/poster.dpx: little-endian\nd/slate.dpx: little-endian\n");
}

} // namespace
