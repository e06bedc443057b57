// A program the run starts: its output read, its standard error's last lines
// kept, and ended and reaped on every path out.

#include "child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace bitrell::frames;

#ifndef _WIN32

std::string read_all(bitrell::File& file) {
  std::string text;
  unsigned char buffer[256];
  for (std::int64_t got; (got = file.read_some(buffer, sizeof buffer)) > 0;) {
    text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
  }
  return text;
}

fs::path shell() { return *find_program("sh", std::nullopt); }

TEST(ChildProcess, GivesItsOutputAndTheLastLinesOfItsErrors) {
  ChildProcess child;
  ASSERT_EQ(child.start(shell(),
                        {"sh", "-c",
                         "printf 'one\\ntwo\\nthree\\nfour\\n' >&2; echo \"$0 $BITRELL_T $HOME\"; "
                         "exit 3",
                         "argument"},
                        {"BITRELL_T=added", "HOME=not this"}),
            "");
  EXPECT_EQ(read_all(child.output()), std::string("argument added ") + std::getenv("HOME") + "\n");
  const ChildEnd end = child.wait();
  EXPECT_EQ(end.status, 3);
  EXPECT_EQ(end.text(), "exit status 3");
  EXPECT_EQ(child.error_tail(), "two\nthree\nfour");
}

TEST(ChildProcess, GoingEndsAndReapsIt) {
  std::string pid;
  {
    ChildProcess child;
    ASSERT_EQ(child.start(shell(), {"sh", "-c", "echo $$; exec sleep 600"}), "");
    unsigned char buffer[32];
    const std::int64_t got = child.output().read_some(buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    pid.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got) - 1);
  }
  // Reaped: the id names no process, not even a zombie.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0);
}

TEST(ChildProcess, AProgramThatCannotStartSaysWhy) {
  ChildProcess child;
  // Said at once; or, where the system tells it only once the program has
  // been started (as POSIX allows, and qemu-user does), by exit status 127.
  if (child.start("/nonexistent/ffmpeg", {"ffmpeg"}).empty()) {
    EXPECT_EQ(child.wait().status, 127);
  }
  EXPECT_FALSE(find_program("no-such-program-here", std::nullopt));
  EXPECT_FALSE(find_program("sh", fs::path("/nonexistent")));
}

#endif

} // namespace
