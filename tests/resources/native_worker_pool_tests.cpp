/*
 * Checks the job numbers, waiting, draining and error handling of NativeWorkerPool. Tests hand
 * lambdas to Enqueue, which returns numbers counting up from 1, and call WaitFor on such a number
 * before they look at what the job wrote. CompletedThrough is read beside it to show that it
 * covers only an unbroken run of finished jobs. Where a job must still be running during a check,
 * it blocks on a Gate that the test opens later.
 */
#include "native_graphics/resources/native_worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support/log_capture.h"

namespace qel::native {
namespace {

// A gate that jobs block on until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    // The predicate lets a Wait that comes after Open return at once, and sends a spurious wake-up
    // back to sleep.
    opened_.wait(lock, [&] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(NativeWorkerPoolTest, WithoutThreadsRunsEachJobInsideEnqueue) {
  NativeWorkerPool pool(0);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  std::vector<int> ran;
  for (int i = 1; i <= 3; ++i) {
    // The job has run on this thread by the time Enqueue returns, so a plain vector is enough and
    // for i = 2 its size is 2 before WaitFor is called.
    EXPECT_EQ(pool.Enqueue([&ran, i] { ran.push_back(i); }), static_cast<std::uint64_t>(i));
    EXPECT_EQ(ran.size(), static_cast<std::size_t>(i));
    pool.WaitFor(static_cast<std::uint64_t>(i));
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pool.CompletedThrough(), 3u);
}

TEST(NativeWorkerPoolTest, WaitForReturnsForAFinishedJobBehindABlockedOne) {
  // Two threads are needed: with one, the first job would hold the only worker at the gate and
  // WaitFor(second) would never return.
  NativeWorkerPool pool(2);
  Gate gate;
  std::atomic<bool> second_done{false};
  const std::uint64_t first = pool.Enqueue([&] { gate.Wait(); });
  const std::uint64_t second = pool.Enqueue([&] { second_done = true; });
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  pool.WaitFor(second);
  EXPECT_TRUE(second_done);
  // Job 2 is finished but job 1 is not, so the count stays at 0; once job 1 ends it goes to 2.
  EXPECT_EQ(pool.CompletedThrough(), 0u);
  gate.Open();
  pool.WaitFor(first);
  EXPECT_EQ(pool.CompletedThrough(), 2u);
}

TEST(NativeWorkerPoolTest, WaitForZeroOrAnUnknownNumberReturnsAtOnce) {
  NativeWorkerPool pool(1);
  Gate gate;
  std::atomic<bool> finished{false};
  const std::uint64_t blocked = pool.Enqueue([&] {
    gate.Wait();
    finished = true;
  });
  // Both return while the only job is still held at the gate.
  pool.WaitFor(0);
  pool.WaitFor(99);
  EXPECT_FALSE(finished);
  EXPECT_EQ(pool.CompletedThrough(), 0u);
  gate.Open();
  pool.WaitFor(blocked);
  EXPECT_TRUE(finished) << "a queued number is waited for";
  EXPECT_EQ(pool.CompletedThrough(), blocked);
  pool.WaitFor(99);
}

TEST(NativeWorkerPoolTest, StopRunsEveryQueuedJob) {
  std::atomic<int> ran{0};
  NativeWorkerPool pool(1);
  Gate gate;
  pool.Enqueue([&] {
    gate.Wait();
    ++ran;
  });
  for (int i = 0; i < 5; ++i) pool.Enqueue([&] { ++ran; });
  // The only worker is held at the gate while Stop waits for the queue to drain, so another thread
  // has to open it. Whichever comes first, the held job and the five behind it must run, which
  // gives 6.
  std::thread opener([&] { gate.Open(); });
  pool.Stop();
  opener.join();
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(pool.ThreadCount(), 0u);
}

// A throwing job used to end the process; now it is logged and counts as
// finished, and the pool goes on with the next job.
TEST(NativeWorkerPoolTest, AThrowingJobIsLoggedAndTheNextRuns) {
  for (unsigned threads : {0u, 1u, 2u}) {
    SCOPED_TRACE(threads);
    test::LogCapture capture;
    NativeWorkerPool pool(threads);
    // With 0 threads the job throws inside Enqueue, which must still return the number.
    const std::uint64_t failing = pool.Enqueue([] { throw std::runtime_error("shader set 7 is damaged"); });
    pool.WaitFor(failing);
    std::atomic<bool> next_ran{false};
    const std::uint64_t next = pool.Enqueue([&] { next_ran = true; });
    pool.WaitFor(next);
    EXPECT_TRUE(next_ran);
    EXPECT_EQ(pool.CompletedThrough(), next);
    EXPECT_TRUE(capture.Contains("Native worker pool job 1 failed: shader set 7 is damaged")) << capture.Text();
  }
}

TEST(NativeWorkerPoolTest, JobsStartInSubmissionOrder) {
  NativeWorkerPool pool(1);
  std::vector<int> order;
  std::uint64_t last = 0;
  // One worker runs the jobs one after another, so the vector needs no lock and waiting for the
  // last number covers all 50.
  for (int i = 0; i < 50; ++i) last = pool.Enqueue([&order, i] { order.push_back(i); });
  pool.WaitFor(last);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(NativeWorkerPoolTest, SeveralSubmittersEachSeeTheirOwnJobsFinished) {
  NativeWorkerPool pool(3);
  // Atomics cannot be moved, so the vector gets its full size here. Submitter t owns slots t * 200
  // to t * 200 + 199, for example 200 to 399 for t = 1.
  std::vector<std::atomic<int>> runs(4 * 200);
  std::vector<std::thread> submitters;
  std::atomic<int> early{0};
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::atomic<int>& slot = runs[static_cast<std::size_t>(t * 200 + i)];
        pool.WaitFor(pool.Enqueue([&slot] { ++slot; }));
        // A 0 here would mean that WaitFor returned before this thread's own job had run.
        if (slot.load() != 1) ++early;
      }
    });
  }
  for (std::thread& submitter : submitters) submitter.join();
  EXPECT_EQ(early.load(), 0);
  for (const std::atomic<int>& slot : runs) EXPECT_EQ(slot.load(), 1);
}

}  // namespace
}  // namespace qel::native
