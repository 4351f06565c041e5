/*
 * Runs the kernel tick timer against a real runtime and watches two things: the tick count in
 * guest memory and whether the SDK's own timer is still armed. Starting has to disarm the SDK
 * timer and take over the count; stopping has to leave the count still. The on/off flag outlives a
 * single test, so the fixture sets it back to true after each one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "kernel_tick_timer.h"
#include "kuv/byte_order.h"
#include "kuv/kernel/xboxkrnl_module.h"
#include "kuv/memory/memory.h"
#include "kuv/runtime.h"
#include "kuv/runtime/export_resolver.h"
#include "kuv/system/kernel_state.h"
#include "kuv/thread/timer_queue.h"
#include "runtime_test_image.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
namespace xboxkrnl = kuv::kernel::xboxkrnl;

class KernelTickTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_LT(test::SetUpTestRuntime(runtime), 0x40000000u);
    bundle = runtime.export_resolver()->GetExportByOrdinal(xboxkrnl::kModuleName, 173)->variable_ptr;
    // Held here: the queue lets go of a disarmed item within a period, and
    // the module's weak reference then expires.
    const auto module = runtime.kernel_state()->GetKernelModule(xboxkrnl::kModuleName);
    sdk_timer = dynamic_cast<xboxkrnl::XboxkrnlModule*>(module.get())->timestamp_timer().lock();
    ASSERT_NE(sdk_timer, nullptr);
  }
  // Stops the timer while the runtime still exists, since the fixture's members are destroyed only
  // after TearDown.
  void TearDown() override {
    StopKernelTickTimer();
    FLAGS_qel_kernel_tick_timer_storage_() = true;
  }
  std::uint32_t Tick() const {
    // The guest's value is big-endian, hence the byte swap. The load is atomic because the count
    // can advance while the test reads it; relaxed order is enough, as no other data is read along
    // with it.
    auto* field = runtime.memory()->TranslateVirtual<std::uint32_t*>(bundle + xboxkrnl::kTimeStampTickCountOffset);
    return kuv::ByteSwap(std::atomic_ref<std::uint32_t>(*field).load(std::memory_order_relaxed));
  }
  bool SdkTimerArmed() const { return sdk_timer->armed(); }

  kuv::Runtime runtime{"game", "user", "update", "cache", "metadata"};
  std::uint32_t bundle = 0;
  std::shared_ptr<kuv::thread::TimerQueueWaitItem> sdk_timer;
};

TEST_F(KernelTickTimerTest, TakesOverTheTickAtAboutAThousandASecond) {
  StartKernelTickTimer(&runtime);
  EXPECT_FALSE(SdkTimerArmed());
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t first = Tick();
  while (std::chrono::steady_clock::now() - start < 500ms) std::this_thread::sleep_for(10ms);
  const double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::uint32_t advanced = Tick() - first;
  // The limits scale with the measured time, as the sleeps may overrun: 500 ms allows an advance
  // above 250 and below 770.
  EXPECT_GT(advanced, elapsed_ms * 0.5) << elapsed_ms;
  EXPECT_LT(advanced, elapsed_ms * 1.5 + 20) << elapsed_ms;

  // A second start changes nothing; after a stop the count stays.
  StartKernelTickTimer(&runtime);
  // A single stop must be enough after two starts; starts are not counted.
  StopKernelTickTimer();
  const std::uint32_t frozen = Tick();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(Tick(), frozen);
  StopKernelTickTimer();
}

TEST_F(KernelTickTimerTest, LeavesTheSdkTimerAloneWhenSwitchedOffOrWithoutARuntime) {
  StartKernelTickTimer(nullptr);
  // The one armed check below covers both refused starts, the null runtime and the cleared flag.
  FLAGS_qel_kernel_tick_timer_storage_() = false;
  StartKernelTickTimer(&runtime);
  EXPECT_TRUE(SdkTimerArmed());
  // The timer may start again later, once allowed.
  FLAGS_qel_kernel_tick_timer_storage_() = true;
  StartKernelTickTimer(&runtime);
  EXPECT_FALSE(SdkTimerArmed());
}

}  // namespace
}  // namespace qel
