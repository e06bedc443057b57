#include "run/worker_pool.hpp"

#include "platform/host.hpp"

#include <iterator>
#include <system_error>

namespace bitrell::frames {

namespace {

constexpr std::size_t idle = static_cast<std::size_t>(-1);

} // namespace

WorkerPool::WorkerPool(std::size_t frames, int wanted, Job job, int (*stop_requested)() noexcept)
    : job_(std::move(job)), stop_requested_(stop_requested), frames_(frames) {
  for (int i = 0; i < wanted; ++i) {
    auto block = ChunkBuffers::allocate(chunk_bytes);
    if (!block) {
      break;
    }
    buffers_.push_back(std::move(block));
  }
  working_.assign(buffers_.size(), idle);
  running_ = buffers_.size();
  threads_.reserve(buffers_.size()); // only a thread's start can fail below
  for (std::size_t slot = 0; slot < buffers_.size(); ++slot) {
    try {
      threads_.emplace_back([this, slot] { work(slot); });
    } catch (const std::system_error& error) {
      // No thread to be had (a process or memory limit): the run goes on with
      // those that started, the others counted as done.
      shortfall_ = error.code().message();
      for (std::size_t left = slot; left < buffers_.size(); ++left) {
        worker_done();
      }
      break;
    }
  }
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::work(std::size_t slot) {
  for (;;) {
    std::size_t index = idle;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (next_ < frames_ && stop_requested_() == 0) {
        index = next_++;
      }
      working_[slot] = index;
    }
    if (index == idle) {
      break;
    }
    Report report;
    report.index = index;
    report.started = seconds_since_1970();
    const auto start = std::chrono::steady_clock::now();
    report.outcome = job_(index, buffers_[slot]);
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool urgent = report.outcome.kind == Outcome::Kind::failed ||
                        report.outcome.kind == Outcome::Kind::stopped;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pending_.push_back(std::move(report));
      working_[slot] = idle;
      urgent_ = urgent_ || urgent;
    }
    if (urgent) {
      ready_.notify_one();
    }
  }
  worker_done();
}

void WorkerPool::worker_done() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  }
  ready_.notify_one();
}

void WorkerPool::move_pending(std::vector<Report>& into) {
  into.insert(into.end(), std::make_move_iterator(pending_.begin()),
              std::make_move_iterator(pending_.end()));
  pending_.clear();
}

bool WorkerPool::take(std::vector<Report>& into, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return urgent_ || running_ == 0; });
  urgent_ = false;
  const bool had = !pending_.empty();
  move_pending(into);
  return running_ > 0 || had;
}

std::vector<std::size_t> WorkerPool::take_with_busy(std::vector<Report>& into) {
  const std::lock_guard<std::mutex> lock(mutex_);
  move_pending(into);
  std::vector<std::size_t> frames;
  for (const std::size_t index : working_) {
    if (index != idle) {
      frames.push_back(index);
    }
  }
  return frames;
}

void WorkerPool::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) {
      thread.join();
    }
  }
}

} // namespace bitrell::frames
