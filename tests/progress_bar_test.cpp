#include "progress_bar.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

// Sends std::cout to a string for the life of the guard.
class CoutCapture {
public:
  CoutCapture() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(saved_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string text() const { return captured_.str(); }

private:
  std::ostringstream captured_;
  std::streambuf* saved_;
};

std::string draw(std::int64_t marks, double fraction) {
  CoutCapture capture;
  bitrell::ProgressBar bar;
  bar.draw(marks, fraction);
  return capture.text();
}

std::string hashes(std::size_t n) { return std::string(n, '#'); }
std::string spaces(std::size_t n) { return std::string(n, ' '); }

struct Row {
  std::int64_t marks;
  double fraction;
  std::string line;
};

TEST(ProgressBar, DrawsExactLines) {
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
  CoutCapture capture;
  bitrell::ProgressBar bar;
  EXPECT_FALSE(bar.line_open);
  bar.draw(0, 0.0);
  EXPECT_TRUE(bar.line_open);
  bar.draw(70, 1.0);
  EXPECT_FALSE(bar.line_open);
}

} // namespace
