// The run's workers: each frame handed out once, a stop honoured, and the pool
// ending once every outcome is taken.

#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace bitrell::frames;
using Kind = Outcome::Kind;

std::atomic<int> stop_signal{0};
int stop_requested() noexcept { return stop_signal.load(); }

// Every outcome of the pool, taken as the run's thread takes them.
std::vector<Report> take_all(WorkerPool& pool) {
  std::vector<Report> all;
  std::vector<Report> batch;
  while (pool.take(batch, std::chrono::milliseconds(20))) {
    all.insert(all.end(), batch.begin(), batch.end());
  }
  pool.join();
  return all;
}

TEST(WorkerPool, EachFrameOnceWhateverTheWorkers) {
  stop_signal = 0;
  for (const int workers : {1, 3, 8}) {
    SCOPED_TRACE(workers);
    constexpr std::size_t frames = 500;
    WorkerPool pool(
        frames, workers,
        [](std::size_t index, const bitrell::ChunkBuffers& buffers) {
          EXPECT_TRUE(buffers);
          return Outcome{index % 7 == 0 ? Kind::failed : Kind::converted,
                         {},
                         static_cast<std::int64_t>(index)};
        },
        stop_requested);
    EXPECT_EQ(pool.planned(), static_cast<std::size_t>(workers));
    EXPECT_EQ(pool.started(), static_cast<std::size_t>(workers));
    EXPECT_EQ(pool.shortfall(), "");
    std::vector<int> seen(frames, 0);
    for (const Report& report : take_all(pool)) {
      ASSERT_LT(report.index, frames);
      ++seen[report.index];
      EXPECT_EQ(report.outcome.bytes, static_cast<std::int64_t>(report.index));
    }
    EXPECT_EQ(seen, std::vector<int>(frames, 1));
    EXPECT_TRUE(pool.busy().empty());
  }
}

TEST(WorkerPool, NoFrameStartsAfterAStop) {
  // Each of the four workers is held in its first frame while the stop comes:
  // once let go, none takes another.
  stop_signal = 0;
  std::atomic<int> started{0};
  std::atomic<bool> let_go{false};
  WorkerPool pool(
      1000, 4,
      [&](std::size_t, const bitrell::ChunkBuffers&) {
        ++started;
        while (!let_go) {
          std::this_thread::yield();
        }
        return Outcome{Kind::converted, {}, 0};
      },
      stop_requested);
  ASSERT_EQ(pool.started(), 4U);
  while (started < 4) {
    std::this_thread::yield();
  }
  stop_signal = 2;
  let_go = true;
  EXPECT_EQ(take_all(pool).size(), 4U);
  EXPECT_EQ(started, 4);
  stop_signal = 0;
}

} // namespace
