#pragma once

// The run's workers: threads, each with buffers of its own for its whole life,
// that take the frames in order, convert each with the job they are given and
// hand its outcome to the run's thread, which alone takes them.

#include "chunk_loop.hpp"
#include "run/frame_job.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bitrell::frames {

/// One frame's outcome, on its way to the run's thread.
struct Report {
  std::size_t index = 0; ///< the frame's, in the run's frames
  Outcome outcome;
  double started = 0.0; ///< seconds since 1970
  double seconds = 0.0;
};

class WorkerPool {
public:
  using Job = std::function<Outcome(std::size_t index, const ChunkBuffers& buffers)>;

  /// Starts up to `wanted` workers over frames 0 to `frames` - 1, as many as
  /// buffers and threads can be had for. A worker takes no new frame once
  /// `stop_requested()` is not 0.
  WorkerPool(std::size_t frames, int wanted, Job job, int (*stop_requested)() noexcept);
  /// Waits for the workers, unless the process leaves them (join() not called
  /// after a stop they did not come back from).
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// The workers that had buffers; 0 when memory ran out.
  [[nodiscard]] std::size_t planned() const noexcept { return buffers_.size(); }
  /// The workers that started.
  [[nodiscard]] std::size_t started() const noexcept { return threads_.size(); }
  /// Why fewer started than planned: the system's reason, empty when all did.
  [[nodiscard]] const std::string& shortfall() const noexcept { return shortfall_; }

  /// Waits up to `timeout` for outcomes and adds them to `into`. A failed
  /// frame wakes the wait at once; others wait for its end, so that a run of
  /// small frames is not a context switch per frame. False once every worker
  /// is done and every outcome taken.
  bool take(std::vector<Report>& into, std::chrono::milliseconds timeout);

  /// Adds every outcome there is to `into`, and gives the frames that workers
  /// are converting now: a frame that was started is in one of the two, never
  /// both, never neither.
  std::vector<std::size_t> take_with_busy(std::vector<Report>& into);

  /// Waits for every worker to end.
  void join();

private:
  void work(std::size_t slot);
  void worker_done();
  void move_pending(std::vector<Report>& into); // under the lock

  std::vector<ChunkBuffers> buffers_;
  Job job_;
  int (*stop_requested_)() noexcept;
  std::size_t frames_;

  std::mutex mutex_; ///< guards all below: a frame is claimed, and handed back, under it
  std::size_t next_ = 0;
  std::vector<std::size_t> working_; ///< each worker's frame, or idle
  std::condition_variable ready_;
  std::vector<Report> pending_;
  bool urgent_ = false; ///< a failed frame waits to be named
  std::size_t running_ = 0;

  std::vector<std::thread> threads_;
  std::string shortfall_;
};

} // namespace bitrell::frames
