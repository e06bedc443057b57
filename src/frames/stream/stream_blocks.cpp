#include "stream/stream_blocks.hpp"

#include <new>

namespace bitrell::frames {

namespace {

// How long the reader waits on a silent pipe before it looks for a stop.
constexpr int stop_check_milliseconds = 100;

int pop(std::deque<int>& blocks) {
  const int block = blocks.front();
  blocks.pop_front();
  return block;
}

} // namespace

bool BlockQueue::allocate() {
  for (int block = 0; block < queue_blocks; ++block) {
    data_[block].reset(new (std::nothrow) unsigned char[block_bytes]);
    if (!data_[block]) {
      return false;
    }
    free_.push_back(block);
  }
  return true;
}

int BlockQueue::take_free() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !free_.empty() || writer_ended_; });
  return writer_ended_ ? -1 : pop(free_);
}

void BlockQueue::push_full(int block, std::int64_t length) {
  {
    const std::lock_guard lock(mutex_);
    full_.push_back(block);
    length_[block] = length;
  }
  changed_.notify_all();
}

void BlockQueue::end(std::error_code read_error) {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    read_error_ = read_error;
  }
  changed_.notify_all();
}

int BlockQueue::take_full(std::int64_t& length) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !full_.empty() || ended_; });
  if (full_.empty()) {
    return -1;
  }
  const int block = pop(full_);
  length = length_[block];
  return block;
}

void BlockQueue::give_back(int block) {
  {
    const std::lock_guard lock(mutex_);
    free_.push_back(block);
  }
  changed_.notify_all();
}

void BlockQueue::writer_ended() {
  {
    const std::lock_guard lock(mutex_);
    writer_ended_ = true;
  }
  changed_.notify_all();
}

std::error_code BlockQueue::read_error() {
  const std::lock_guard lock(mutex_);
  return read_error_;
}

std::int64_t BlockReader::fill(unsigned char* block, std::int64_t filled) {
  while (filled < block_bytes) {
    if (stop_requested_() != 0) {
      ended_ = true;
      break;
    }
    const bool whole_groups = filled > 0 && filled % block_unit == 0;
    if (!stream_.wait_readable(whole_groups ? 0 : stop_check_milliseconds)) {
      if (whole_groups) {
        break; // nothing more has come: what has goes on
      }
      continue;
    }
    const std::int64_t got = stream_.read_some(block + filled, block_bytes - filled);
    if (got <= 0) {
      error_ = got < 0 ? stream_.error() : std::error_code();
      ended_ = true;
      break;
    }
    filled += got;
  }
  return filled;
}

} // namespace bitrell::frames
