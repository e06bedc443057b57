// A program the run starts: its output read, its standard error's last lines
// kept, in a process group of its own, which is ended and reaped on every path
// out.

#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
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

// Whether the process `pid` is alive: not ended, nor a zombie left to its reaper.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The ids of the living processes whose process group is `group`, from /proc.
std::vector<int> group_members(int group) {
  std::vector<int> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const int pid = std::stoi(name);
    if (::getpgid(pid) == group && alive(pid)) {
      members.push_back(pid);
    }
  }
  return members;
}

TEST(ChildProcess, StoppingEndsItsWholeGroupWhateverItDoesWithTheSignal) {
  // A wrapper as a farm writes one: it starts the program without exec, and
  // here ignores SIGTERM, as does its child; its descriptor 3 is a pipe too.
  ChildProcess child;
  ASSERT_EQ(child.start(shell(),
                        {"sh", "-c",
                         "trap '' TERM; echo side >&3; sh -c 'trap \"\" TERM; sleep 600' & "
                         "echo $$; wait"},
                        {}, true),
            "");
  unsigned char buffer[32];
  const std::int64_t got = child.output().read_some(buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  const int pid = std::stoi(
      std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got) - 1));
  const std::int64_t side = child.side_output().read_some(buffer, sizeof buffer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer),
                        static_cast<std::size_t>(std::max<std::int64_t>(side, 0))),
            "side\n");
  // A group of its own, which the run's Ctrl-C does not reach.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgid(0));
  EXPECT_GE(group_members(pid).size(), 2u);
  const auto started = std::chrono::steady_clock::now();
  child.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // Killed: gone once the system has delivered the signal.
  for (int tries = 0; tries < 100 && !group_members(pid).empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(group_members(pid), std::vector<int>{});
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
