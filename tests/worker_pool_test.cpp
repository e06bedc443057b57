// The run's workers: each frame handed out once, a stop honoured, and the pool
// ending once every outcome is taken.

#include "run/worker_pool.hpp"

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

// Every outcome of the pool, taken as the run's thread takes them: each take
// adds to what was taken before.
std::vector<Report> take_all(WorkerPool& pool) {
  std::vector<Report> all;
  while (pool.take(all, std::chrono::milliseconds(20))) {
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
                         static_cast<std::int64_t>(index),
                         {}};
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
    std::vector<Report> none;
    EXPECT_TRUE(pool.take_with_busy(none).empty());
    EXPECT_TRUE(none.empty());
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
        return Outcome{Kind::converted, {}, 0, {}};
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

TEST(WorkerPool, AStartedFrameIsEitherReportedOrBusy) {
  // Two workers: the even frames end at once, the odd ones are held until let
  // go. Whenever the outcomes and the busy frames are taken together, every
  // frame started so far is in exactly one of them, and what the caller held
  // before is kept.
  stop_signal = 0;
  std::atomic<int> started{0};
  std::atomic<bool> let_go{false};
  WorkerPool pool(
      9, 2,
      [&](std::size_t index, const bitrell::ChunkBuffers&) {
        ++started;
        while (index % 2 == 1 && !let_go) {
          std::this_thread::yield();
        }
        return Outcome{Kind::converted, {}, 0, {}};
      },
      stop_requested);
  std::vector<Report> taken(1); // the caller's own, kept
  taken[0].index = 99;
  for (int round = 0; round < 200; ++round) {
    const int before = started.load();
    const std::vector<std::size_t> busy = pool.take_with_busy(taken);
    std::vector<int> seen(9, 0);
    for (const Report& report : taken) {
      if (report.index < 9) {
        ++seen[report.index];
      }
    }
    for (const std::size_t index : busy) {
      ++seen[index];
    }
    int once = 0;
    for (const int count : seen) {
      EXPECT_LE(count, 1);
      once += count;
    }
    EXPECT_GE(once, before);
    if (round == 100) {
      let_go = true;
    }
  }
  let_go = true;
  std::vector<Report> rest = take_all(pool);
  EXPECT_EQ(taken[0].index, 99U);
  EXPECT_EQ(taken.size() + rest.size(), 10U);
}

} // namespace
