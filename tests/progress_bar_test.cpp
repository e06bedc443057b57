/*
 * Checks the exact characters a bar sends to standard output and the line_open flag it leaves
 * behind. The two table tests pass their rows through draw, which captures one drawing by a new
 * bar, so no row depends on another. The last test keeps one bar across two drawings, because the
 * flag tells what the latest one left on the line.
 */
#include "progress_bar.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bar writes to standard output through the system's own calls: GoogleTest
// redirects the descriptor itself to a file for the capture.
std::string draw(std::int64_t marks, double fraction) {
  testing::internal::CaptureStdout();
  bitrell::ProgressBar bar;
  bar.draw(marks, fraction);
  return testing::internal::GetCapturedStdout();
}

std::string hashes(std::size_t n) { return std::string(n, '#'); }
std::string spaces(std::size_t n) { return std::string(n, ' '); }

struct Row {
  std::int64_t marks;
  double fraction;
  std::string line;
};

TEST(ProgressBar, DrawsExactLines) {
  // The bar is 71 cells wide, so 35 marks leave 36 spaces. The newline depends on the fraction
  // itself, not on the marks or the rounded text: 0.999999 prints 100.00% but ends no line.
  const Row rows[] = {
      {0, 0.0, "\r    [" + spaces(71) + "] 0.00%"},
      {35, 0.5, "\r    [" + hashes(35) + spaces(36) + "] 50.00%"},
      {23, 1.0 / 3.0, "\r    [" + hashes(23) + spaces(48) + "] 33.33%"},
      {46, 2.0 / 3.0, "\r    [" + hashes(46) + spaces(25) + "] 66.67%"},
      {70, 1.0, "\r    [" + hashes(70) + " ] 100.00%\n"},
      {71, 1.0, "\r    [" + hashes(71) + "] 100.00%\n"},
      {70, 0.999999, "\r    [" + hashes(70) + " ] 100.00%"},
      {1, 0.01, "\r    [#" + spaces(70) + "] 1.00%"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.marks << " marks at " << row.fraction);
    EXPECT_EQ(draw(row.marks, row.fraction), row.line);
  }
}

TEST(ProgressBar, ClampsMarksAndFraction) {
  // Marks and fraction are limited apart from each other: 1000000 marks at 0.5 fill the bar and
  // still end no line. NaN has no nearest limit and is expected as 0.00%.
  const Row rows[] = {
      {-1, -0.01, "\r    [" + spaces(71) + "] 0.00%"},
      {-5000, 0.0, "\r    [" + spaces(71) + "] 0.00%"},
      {72, 1.5, "\r    [" + hashes(71) + "] 100.00%\n"},
      {1000000, 0.5, "\r    [" + hashes(71) + "] 50.00%"},
      {0, std::numeric_limits<double>::quiet_NaN(), "\r    [" + spaces(71) + "] 0.00%"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.marks << " marks at " << row.fraction);
    EXPECT_EQ(draw(row.marks, row.fraction), row.line);
  }
}

TEST(ProgressBar, KnowsWhetherTheLineIsOpen) {
  testing::internal::CaptureStdout();
  bitrell::ProgressBar bar;
  // Kept in a local and checked after the capture ends, so that a failure's message is not
  // captured along with the bar.
  const bool before = bar.line_open;
  bar.draw(0, 0.0);
  const bool after_empty = bar.line_open;
  bar.draw(70, 1.0);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after_empty);
  EXPECT_FALSE(bar.line_open);
}

} // namespace
