/*
 * Tests how WindowedAppContext queues functions for its UI thread, using a subclass with no
 * message loop. A post only raises the wake counter, so each test acts as the UI thread and drains
 * the queue itself with ExecutePendingFunctionsFromUIThread. Passing true there makes that run the
 * last one, after which posts are refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kuv/ui/windowed_app_context.h"

namespace kuv::ui {
namespace {

class QueueOnlyContext final : public WindowedAppContext {
 public:
  bool Initialize() override { return true; }
  int RunMainMessageLoop() override { return 0; }
  void QuitFromUIThread() override {}
  // Atomic because CallInUIThread raises it on the caller's thread while the test polls it.
  std::atomic<int> wakes{0};

 protected:
  void NotifyUILoopOfPendingFunctions() override { ++wakes; }
};

TEST(WindowedAppContext, DeferredFunctionsRunInOrderOnTheUIThread) {
  QueueOnlyContext context;
  std::vector<int> order;
  EXPECT_TRUE(context.CallInUIThreadDeferred([&] { order.push_back(1); }));
  EXPECT_TRUE(context.CallInUIThreadDeferred([&] { order.push_back(2); }));
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(context.wakes, 2);
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(WindowedAppContext, FinalRunRefusesLaterPosts) {
  QueueOnlyContext context;
  int runs = 0;
  context.CallInUIThreadDeferred([&] { ++runs; });
  context.ExecutePendingFunctionsFromUIThread(true);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(context.CallInUIThreadDeferred([&] { ++runs; }));
  context.ExecutePendingFunctionsFromUIThread(false);
  EXPECT_EQ(runs, 1);
}

TEST(WindowedAppContext, CallInUIThreadWaitsForTheUIThread) {
  QueueOnlyContext context;
  EXPECT_TRUE(context.IsInUIThread());
  std::atomic<bool> ran{false};
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    EXPECT_FALSE(context.IsInUIThread());
    answered = context.CallInUIThread([&] { ran = true; });
  });
  while (context.wakes == 0) std::this_thread::yield();
  // The wake shows the function is queued, and only this thread drains the queue, so it cannot
  // have run yet.
  EXPECT_FALSE(ran);
  context.ExecutePendingFunctionsFromUIThread(false);
  caller.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(answered);
}

TEST(WindowedAppContext, CallInUIThreadIsRefusedAfterTheFinalRun) {
  QueueOnlyContext context;
  context.ExecutePendingFunctionsFromUIThread(true);
  // Starts true, so the false expected below has to come from the refused call.
  bool result = true;
  std::thread caller([&] { result = context.CallInUIThread([] {}); });
  caller.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace kuv::ui
