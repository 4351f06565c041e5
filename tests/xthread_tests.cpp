/*
 * Runs guest threads inside a real Runtime and checks their life cycle: creation, start, result,
 * failure and forced stop. Threads are created suspended, started with Resume and joined with
 * Wait; results are read after that. Entries are either host lambdas, which can look at the thread
 * from inside, or guest functions from the test image, which report through global counters. The
 * later tests use TerminateTitle to stop threads that sleep, wait, never ran or never enter the
 * kernel.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <type_traits>

#include <fmt/format.h>

#include "kuv/byte_order.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime.h"
#include "kuv/status.h"
#include "kuv/system/kernel_state.h"
#include "kuv/system/xthread.h"
#include "runtime_test_image.h"
#include "test_support/log_capture.h"

namespace kuv::system {
namespace {

using namespace qel::test;
using namespace std::chrono_literals;

// Host code catches std::exception at its boundaries; a stop must pass them.
static_assert(!std::is_base_of_v<std::exception, GuestThreadExit>);

class XThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes gtest skip the test body, so the accessors below do not run
    // on a runtime that failed to start.
    ASSERT_EQ(SetUpTestRuntime(runtime), kStatusSuccess);
    // The counters are globals shared by the tests in this process. g_thread_bodies is not reset
    // here; the test that reads it does so itself.
    g_reached_before = 0;
    g_reached_after = 0;
  }

  KernelState& kernel() { return *runtime.kernel_state(); }
  memory::Memory& memory() { return *runtime.memory(); }

  // The thread comes back suspended: nothing runs until the caller resumes it.
  object_ref<XThread> Guest(std::uint32_t start_address, std::uint32_t start_context = 0) {
    XThread::CreateParams params;
    params.name = "test";
    params.start_address = start_address;
    params.start_context = start_context;
    return XThread::Create(kernel(), std::move(params));
  }

  Runtime runtime{"game", "user", "update", "cache", "metadata"};
};

TEST_F(XThreadTest, StartsSuspendedRunsOnResumeAndSignalsWaitersWhenItEnds) {
  // Atomic because the test thread reads it while the guest thread may be running.
  std::atomic<bool> ran{false};
  XThread::CreateParams params;
  params.host_entry = [&](PPCContext& ctx, std::uint8_t*) {
    ran = true;
    // The value left in r3 when the entry returns becomes the exit code.
    ctx.r3.u64 = 0x1234;
  };
  auto thread = XThread::Create(kernel(), std::move(params));
  ASSERT_TRUE(thread);
  // Gives a thread that wrongly started at once the time to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ran);
  // A pointer to zero polls and returns at once, while the null pointer used further down waits
  // without limit.
  const std::int64_t poll = 0;
  EXPECT_EQ(thread->Wait(0, 0, false, &poll), kStatusTimeout);

  // 99 is a value Resume would not report here, so an output left unwritten is noticed. The
  // expected 1 is the suspend count before the call.
  std::uint32_t previous = 99;
  EXPECT_EQ(thread->Resume(&previous), kStatusSuccess);
  EXPECT_EQ(previous, 1u);
  EXPECT_EQ(thread->Wait(0, 0, false, nullptr), kStatusSuccess);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(thread->has_ended());
  EXPECT_EQ(thread->exit_code(), 0x1234u);
  EXPECT_EQ(kernel().live_thread_count(), 0u);
  EXPECT_NE(thread->Resume(), kStatusSuccess);
}

TEST_F(XThreadTest, HasItsOwnContextStackAndControlBlockInGuestMemory) {
  // Filled in on the guest thread and read after Wait has reported its end, so plain fields are
  // enough. Checks made outside would come too late, as the stack is released when the thread
  // ends.
  struct Seen {
    XThread* current = nullptr;
    PPCContext* ctx = nullptr;
    std::uint64_t r1 = 0;
    std::uint64_t r13 = 0;
    std::uint32_t fpscr = 0;
    std::uint32_t tls = 0, stack_base = 0, stack_limit = 0, current_thread = 0;
    std::uint32_t stack_access = 0, data_access = 0;
  } seen;
  XThread::CreateParams params;
  params.stack_size = 0x40000;
  params.host_entry = [&](PPCContext& ctx, std::uint8_t* base) {
    seen.current = XThread::GetCurrentThread();
    seen.ctx = &ctx;
    seen.r1 = ctx.r1.u64;
    seen.r13 = ctx.r13.u64;
    seen.fpscr = ctx.fpscr;
    // Guest addresses are offsets from base, and r13 holds the guest address of the control block.
    const std::uint8_t* pcr = base + ctx.r13.u32;
    seen.tls = LoadBE32(pcr + kPcrTlsPointerOffset);
    seen.stack_base = LoadBE32(pcr + kPcrStackBaseOffset);
    seen.stack_limit = LoadBE32(pcr + kPcrStackLimitOffset);
    seen.current_thread = LoadBE32(pcr + kPcrCurrentThreadOffset);
    const memory::BaseHeap* stack_heap = memory().LookupHeap(seen.stack_limit);
    // The range end is inclusive, while stack_base is the address just past the stack, hence the -
    // 1.
    seen.stack_access = stack_heap->QueryRangeAccess(seen.stack_limit, seen.stack_base - 1);
    const memory::BaseHeap* data_heap = memory().LookupHeap(ctx.r13.u32);
    seen.data_access = data_heap->QueryRangeAccess(ctx.r13.u32, ctx.r13.u32 + kThreadDataSize - 1);
  };
  auto thread = XThread::Create(kernel(), std::move(params));
  ASSERT_TRUE(thread);
  const std::uint32_t pcr = thread->pcr_address();
  const std::uint32_t stack_base = thread->stack_base();
  const std::uint32_t stack_limit = thread->stack_limit();
  // The test's own thread is no guest thread, so it has no current XThread.
  EXPECT_EQ(XThread::GetCurrentThread(), nullptr);
  thread->Resume();
  ASSERT_EQ(thread->Wait(0, 0, false, nullptr), kStatusSuccess);

  EXPECT_EQ(seen.current, thread.get());
  EXPECT_EQ(seen.ctx, thread->context());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen.ctx) % 64, 0u);
  EXPECT_EQ(seen.fpscr, kDefaultFpControl);
  EXPECT_EQ(seen.r13, pcr);
  EXPECT_EQ(seen.current_thread, pcr + kThreadRecordOffset);
  EXPECT_EQ(seen.tls, pcr + kThreadTlsOffset);
  EXPECT_EQ(seen.stack_base, stack_base);
  EXPECT_EQ(seen.stack_limit, stack_limit);
  EXPECT_EQ(stack_base - stack_limit, 0x40000u);
  EXPECT_GE(stack_limit, 0x70000000u);
  EXPECT_LE(stack_base, 0x7F000000u);
  EXPECT_EQ(seen.r1, stack_base - kStackTopReserve);
  EXPECT_EQ(seen.r1 % 16, 0u);
  EXPECT_EQ(seen.stack_access, memory::kRangeAccessReadWrite);
  EXPECT_EQ(seen.data_access, memory::kRangeAccessReadWrite);
  // Both go back to the heap with the thread.
  memory::HeapAllocationInfo info;
  // The object_ref is still held here, so the stack must be given back when the thread ends, not
  // when the last reference goes. State 0 means the region is free.
  ASSERT_TRUE(memory().LookupHeap(stack_limit)->QueryRegionInfo(stack_limit, info));
  EXPECT_EQ(info.state, 0u);
}

TEST_F(XThreadTest, RunsATranslatedEntryWithItsStartContext) {
  auto thread = Guest(kGuestThreadBody, 21);
  ASSERT_TRUE(thread);
  thread->Resume();
  ASSERT_EQ(thread->Wait(0, 0, false, nullptr), kStatusSuccess);
  // The guest body returns twice its start context: 21 gives 42 here, and 1 gives 2 in the next
  // test.
  EXPECT_EQ(thread->exit_code(), 42u);
}

TEST_F(XThreadTest, AnUntranslatedCallEndsOnlyThatThread) {
  struct Case {
    const char* name;
    std::uint32_t start_address;
    std::uint32_t logged;
    int reached_before;
  };
  // The logged address is that of the missing function, not of the thread's entry. In the third
  // case the body runs up to the call, so reached_before is 1 and the log names the call target.
  const Case cases[] = {
      {"entry without a function", kGuestNoFunction + 8, kGuestNoFunction + 8, 0},
      {"entry outside the code", 0x82500000, 0x82500000, 0},
      {"indirect call in the body", kGuestCallsUntranslated, kGuestNoFunction, 1},
  };
  for (const Case& c : cases) {
    // A new capture per case keeps a message from an earlier case from satisfying this one.
    LogCapture log;
    g_reached_before = 0;
    g_reached_after = 0;
    auto thread = Guest(c.start_address);
    ASSERT_TRUE(thread) << c.name;
    thread->Resume();
    ASSERT_EQ(thread->Wait(0, 0, false, nullptr), kStatusSuccess) << c.name;
    EXPECT_EQ(thread->exit_code(), runtime::kUntranslatedCallExitCode) << c.name;
    EXPECT_EQ(g_reached_before, c.reached_before) << c.name;
    // The failed call must not return to its caller, so the code behind it stays unreached.
    EXPECT_EQ(g_reached_after, 0) << c.name;
    EXPECT_TRUE(log.Contains(fmt::format("untranslated guest function {:08X} called", c.logged))) << log.Text();
  }
  // The process and the kernel carry on.
  auto next = Guest(kGuestThreadBody, 1);
  next->Resume();
  ASSERT_EQ(next->Wait(0, 0, false, nullptr), kStatusSuccess);
  EXPECT_EQ(next->exit_code(), 2u);
}

TEST_F(XThreadTest, TerminateTitleStopsAThreadSleepingInTheKernel) {
  auto thread = Guest(kGuestSleepsLong);
  ASSERT_TRUE(thread);
  thread->Resume();
  // Lets the thread get into its long sleep; the check after it makes sure it has not simply
  // finished.
  std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(thread->has_ended());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(kernel().TerminateTitle());
  // The stop has to wake the sleeper, not wait for the sleep to run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(thread->has_ended());
  EXPECT_EQ(thread->exit_code(), kStatusThreadIsTerminating);
  EXPECT_EQ(g_reached_after, 0);
  EXPECT_EQ(kernel().live_thread_count(), 0u);
}

TEST_F(XThreadTest, TerminateTitleEndsThreadsThatNeverRanAndThoseCreatedLater) {
  g_thread_bodies = 0;
  auto waiting = Guest(kGuestThreadBody);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(kernel().TerminateTitle());
  // This thread was never resumed, yet it must count as ended and not hold up the stop.
  EXPECT_TRUE(waiting->has_ended());

  auto later = Guest(kGuestThreadBody);
  // Creation still succeeds after the stop. The new thread ends with the terminating status on
  // Resume, before its body can raise g_thread_bodies.
  ASSERT_TRUE(later);
  later->Resume();
  ASSERT_EQ(later->Wait(0, 0, false, nullptr), kStatusSuccess);
  EXPECT_EQ(later->exit_code(), kStatusThreadIsTerminating);
  EXPECT_EQ(g_thread_bodies, 0);
}

TEST_F(XThreadTest, TerminateTitleWaitsWithABoundAndWakesGuestWaiters) {
  // Never enters the kernel, so it cannot be stopped.
  std::atomic<bool> release{false};
  XThread::CreateParams busy_params;
  busy_params.host_entry = [&release](PPCContext&, std::uint8_t*) {
    while (!release) std::this_thread::sleep_for(1ms);
  };
  auto busy = XThread::Create(kernel(), std::move(busy_params));
  // The waiter's lambda uses a plain pointer, which stays valid because busy keeps its reference
  // until the test returns.
  XThread* const busy_raw = busy.get();
  XThread::CreateParams waiter_params;
  waiter_params.host_entry = [busy_raw](PPCContext& ctx, std::uint8_t*) {
    ctx.r3.u64 = busy_raw->Wait(0, 0, false, nullptr);
  };
  auto waiter = XThread::Create(kernel(), std::move(waiter_params));
  busy->Resume();
  waiter->Resume();
  std::this_thread::sleep_for(50ms);

  LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  // False reports that a thread outlived the limit. The count of 1 in the log shows that it is
  // busy alone and that the waiter was woken from its Wait.
  EXPECT_FALSE(kernel().TerminateTitle(300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_TRUE(log.Contains("1 guest threads did not stop within 300 ms")) << log.Text();
  EXPECT_TRUE(waiter->has_ended());
  EXPECT_EQ(waiter->exit_code(), kStatusThreadIsTerminating);
  EXPECT_FALSE(busy->has_ended());

  // The busy loop reads this local by reference, so it has to be released and joined before the
  // test returns. The checks above are EXPECTs, so a failed one still lets control get here.
  release = true;
  EXPECT_EQ(busy->Wait(0, 0, false, nullptr), kStatusSuccess);
}

}  // namespace
}  // namespace kuv::system
