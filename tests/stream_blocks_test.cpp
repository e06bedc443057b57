// A stream's reading side: the queue that hands blocks from the reader to the
// writer and back, and the reader's reads from a pipe that is slow or quiet.

#include "stream/stream_blocks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace bitrell::frames;
namespace fs = std::filesystem;

TEST(BlockQueue, HandsBlocksOverInOrderAndBack) {
  BlockQueue queue;
  ASSERT_TRUE(queue.allocate());
  std::vector<int> pushed;
  for (int i = 0; i < queue_blocks; ++i) {
    const int block = queue.take_free();
    ASSERT_GE(block, 0);
    queue.data(block)[0] = static_cast<unsigned char>(i);
    queue.push_full(block, i + 1);
    pushed.push_back(block);
  }
  // Every block full: the writer takes them in the order they were pushed.
  std::thread writer([&] {
    for (int i = 0; i < queue_blocks; ++i) {
      std::int64_t length = 0;
      const int block = queue.take_full(length);
      EXPECT_EQ(block, pushed[static_cast<std::size_t>(i)]);
      EXPECT_EQ(length, i + 1);
      EXPECT_EQ(queue.data(block)[0], i);
      queue.give_back(block);
    }
    std::int64_t length = 0;
    EXPECT_EQ(queue.take_full(length), -1); // the reader's end, once taken all
    EXPECT_EQ(queue.read_error(), std::errc::io_error);
  });
  const int again = queue.take_free(); // waits for a block given back
  EXPECT_GE(again, 0);
  queue.give_back(again);
  queue.end(std::make_error_code(std::errc::io_error));
  writer.join();
}

TEST(BlockQueue, AWriterThatEndedFreesTheReader) {
  BlockQueue queue;
  ASSERT_TRUE(queue.allocate());
  for (int i = 0; i < queue_blocks; ++i) {
    queue.push_full(queue.take_free(), 8);
  }
  std::thread writer([&] { queue.writer_ended(); });
  EXPECT_EQ(queue.take_free(), -1); // no block will come back
  writer.join();
}

#ifndef _WIN32
// A FIFO whose writer, a thread of the test, writes what it is given after a pause each.
class QuietPipe : public ::testing::Test {
protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("bitrell-pipe-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove(path_);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (producer_.joinable()) {
      producer_.join();
    }
    fs::remove(path_);
  }

  // The reading end stays open until the writer is done (TearDown joins it,
  // and only then the fixture closes it), so that no write meets a closed
  // pipe.
  bitrell::File& open(std::vector<std::pair<int, std::vector<unsigned char>>> pieces) {
    producer_ = std::thread([this, pieces] {
      const int fd = ::open(path_.c_str(), O_WRONLY);
      for (const auto& [pause, bytes] : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      }
      ::close(fd);
    });
    pipe_ = bitrell::File::open_for_reading(path_.c_str());
    return pipe_;
  }

  fs::path path_;
  bitrell::File pipe_;
  std::thread producer_;
};

int go_on() noexcept { return 0; }

TEST_F(QuietPipe, AnEmptyBlockWaitsForTheFirstBytesInsteadOfReturningNone) {
  // Nothing for a while: a block with nothing in it waits (looking for a stop
  // now and then) rather than coming back empty, which would have its caller
  // ask again at once, a core spinning for as long as the producer is quiet.
  bitrell::File& pipe = open({{300, std::vector<unsigned char>(8, 1)}});
  ASSERT_TRUE(pipe.is_open());
  BlockReader reader(pipe, go_on);
  std::vector<unsigned char> block(block_bytes);
  EXPECT_EQ(reader.fill(block.data(), 0), 8);
  if (!reader.ended()) { // the producer's close not yet seen
    EXPECT_EQ(reader.fill(block.data(), 0), 0);
  }
  EXPECT_TRUE(reader.ended());
  EXPECT_FALSE(reader.error());
}

TEST_F(QuietPipe, ACutGroupWaitsForItsRestAndWholeGroupsGoOn) {
  // 5 bytes, then the group's 3 others and 8 more after a pause: a block that
  // holds a cut group waits; once it holds whole groups and nothing more has
  // come, what it has goes on to be written.
  bitrell::File& pipe = open({{0, std::vector<unsigned char>(5, 2)},
                              {200, std::vector<unsigned char>(11, 3)},
                              {200, std::vector<unsigned char>(8, 4)}});
  ASSERT_TRUE(pipe.is_open());
  BlockReader reader(pipe, go_on);
  std::vector<unsigned char> block(block_bytes);
  EXPECT_EQ(reader.fill(block.data(), 0), 16);
  EXPECT_FALSE(reader.ended());
  EXPECT_EQ(reader.fill(block.data(), 0), 8); // the next block waits for the 8 to come
}

int stopped() noexcept { return 15; }

TEST_F(QuietPipe, AStopEndsTheReads) {
  bitrell::File& pipe = open({{0, std::vector<unsigned char>(3, 5)}});
  ASSERT_TRUE(pipe.is_open());
  BlockReader reader(pipe, stopped);
  std::vector<unsigned char> block(block_bytes);
  EXPECT_EQ(reader.fill(block.data(), 0), 0);
  EXPECT_TRUE(reader.ended());
}
#endif

} // namespace
