#pragma once

// The reading side of a stream (stream_run.hpp): the blocks it is read into,
// the queue that hands them from the reader (the run's thread) to the writer
// thread and back, and the reader's reads.

#include "system_io.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

namespace bitrell::frames {

/// A pipe's largest buffer. A block handed to the writer holds whole groups (8
/// bytes) but for the stream's last: a frame's pieces then start at a group of
/// interleaved frames, and at a component of planar ones (a frame has 6 bytes a
/// pixel, so starts at an even place).
inline constexpr std::int64_t block_bytes = 1 << 20;
inline constexpr std::int64_t block_unit = 8;
inline constexpr int queue_blocks = 8;

/// The blocks between the stream's reader and its writer: the one owner of
/// what the two threads share. A block is free (the reader's to fill), full
/// (the writer's to take, in order) or being worked on by one of them.
class BlockQueue {
public:
  /// Whether memory could be had for the blocks.
  bool allocate();
  [[nodiscard]] unsigned char* data(int block) const { return data_[block].get(); }

  /// The reader's next block to fill, once one is free; -1 once the writer has ended.
  int take_free();
  void push_full(int block, std::int64_t length);
  /// No more blocks: the stream's end, or why it could not be read further.
  void end(std::error_code read_error);

  /// The writer's next full block and its length, once there is one; -1 at the end.
  int take_full(std::int64_t& length);
  void give_back(int block);
  void writer_ended();
  [[nodiscard]] std::error_code read_error();

private:
  std::unique_ptr<unsigned char[]> data_[queue_blocks];
  std::int64_t length_[queue_blocks] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> free_, full_;
  bool ended_ = false;
  bool writer_ended_ = false;
  std::error_code read_error_;
};

/// The stream's reads, on the run's thread: large when the producer is ahead,
/// whatever has come when it is not, so that a slow stream's frames are
/// written as they come; between reads it looks for a stop.
class BlockReader {
public:
  BlockReader(File& stream, int (*stop_requested)() noexcept)
      : stream_(stream), stop_requested_(stop_requested) {}

  /// Reads into `block`, after the `filled` bytes it holds, until it is full,
  /// or holds whole groups and nothing more has come, or the stream ends (or
  /// fails, or a stop is asked for); the bytes it then holds.
  std::int64_t fill(unsigned char* block, std::int64_t filled);
  /// Whether the stream ended, failed, or a stop was asked for.
  [[nodiscard]] bool ended() const noexcept { return ended_; }
  [[nodiscard]] std::error_code error() const noexcept { return error_; }

private:
  File& stream_;
  int (*stop_requested_)() noexcept;
  bool ended_ = false;
  std::error_code error_;
};

} // namespace bitrell::frames
