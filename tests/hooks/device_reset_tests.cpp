// The device drain and the reset's retirement of the native tracking on the
// submission fixture's device.

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "hooks/submission_test_fixture.h"
#include "test_support/log_capture.h"

namespace qel::native::submission_test {
namespace {

class DeviceResetTest : public SubmissionTest {
 public:
  using SubmissionTest::Queue;
  void CaptureSignal() {
    ResetCursor(0);
    PPCContext signal = Context(kDevice, kRing + 0x100, 0x03000000);
    signal.r6.u64 = kWorkerSignalCallback;
    signal.r7.u64 = 0x77;
    Call(kSignalCommandAddress, signal);
  }
  void SubmitSignal() {
    CaptureSignal();
    ASSERT_EQ(SubmitNativeWorkerSignals(kDevice, (kRing + 0x100) & 0x1FFFFFFF, 104), 1u);
  }

 protected:
  static PPCContext OnDevice() {
    PPCContext ctx = Context();
    ctx.r31.u64 = kDevice;
    return ctx;
  }
  // Whether another thread can take both bridge locks at once.
  static bool BridgeLocksFree() {
    return std::async(std::launch::async, [] {
             Bridge& bridge = BridgeInstance();
             if (!bridge.gate.try_lock()) return false;
             const bool mutex = bridge.mutex.try_lock();
             if (mutex) bridge.mutex.unlock();
             bridge.gate.unlock();
             return mutex;
           }).get();
  }
};

TEST_F(DeviceResetTest, TheRetirementRefusesWhileAnythingIsInFlightAndKeepsIt) {
  struct Case {
    const char* name;
    std::function<void(DeviceResetTest&)> setup;
    const char* error;
    std::uint64_t signals_kept;
  };
  const Case cases[] = {
      {"captured", [](DeviceResetTest& t) { t.CaptureSignal(); }, "native reset attempted to discard pending worker signals",
       1},
      {"submitted", [](DeviceResetTest& t) { t.SubmitSignal(); }, "native reset attempted to discard pending worker signals",
       1},
      {"unsubmitted fence", [](DeviceResetTest& t) { t.Queue().CaptureFence(0x00120010, 40, 4, 0); },
       "native reset attempted to discard unsubmitted fences", 0},
  };
  for (const Case& c : cases) {
    ResetNativeWorkerSignalsForTest();
    {
      const BridgeLock lock(BridgeInstance());
      ReleaseNativeFenceQueuesLocked(BridgeInstance());
    }
    c.setup(*this);
    PPCContext ctx = OnDevice();
    EXPECT_EQ(ErrorOf([&] { qel_native_reset_completion_tracking(ctx); }), c.error) << c.name;
    EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), c.signals_kept) << c.name;
    EXPECT_TRUE(BridgeLocksFree()) << c.name;
  }
  ResetNativeWorkerSignalsForTest();
  {
    const NativeSignalSubmissionScope scope(kDevice);
    PPCContext ctx = OnDevice();
    EXPECT_EQ(ErrorOf([&] { qel_native_reset_completion_tracking(ctx); }),
              "native reset attempted during a worker signal submission");
  }
}

TEST_F(DeviceResetTest, AResetZeroesTheRingBaseAndWriteIndexAndStartsANewGeneration) {
  const test::LogCapture capture;
  std::uint64_t generation = 0;
  for (int reset = 0; reset < 2; ++reset) {
    SetWord(kDevice + kDevicePrimaryRingBaseOffset, 0x1F000000);
    SetWord(kDevice + kDeviceRingWriteIndexOffset, 0x55);
    Call(kGuestDeviceReset, Context(kDevice, 0));
    EXPECT_EQ(Word(kDevice + kDevicePrimaryRingBaseOffset), 0u);
    EXPECT_EQ(Word(kDevice + kDeviceRingWriteIndexOffset), 0u);
    const BridgeLock lock(BridgeInstance());
    const NativeSubmissionCursor cursor = RequireSubmissionCursor(kDevice);
    EXPECT_EQ(cursor.cursor, 0u);
    EXPECT_GT(cursor.generation, generation);
    generation = cursor.generation;
  }
  EXPECT_TRUE(capture.Contains("Native device reset: retired old completion tracking after drain, before storage "
                               "replacement"));
  EXPECT_FALSE(NativeOverridesStopped());
}

TEST_F(DeviceResetTest, ARefusedResetLeavesTheGuestStorageAndTheSignals) {
  CaptureSignal();
  Seen::guest_calls = 0;
  SetWord(kDevice + kDeviceRingWriteIndexOffset, 0x55);
  Call(kGuestDeviceReset, Context(kDevice, 0));
  EXPECT_EQ(Seen::guest_calls.load(), 0) << "the guest's reset did not run";
  EXPECT_EQ(Word(kDevice + kDeviceRingWriteIndexOffset), 0x55u);
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 1u);
}

TEST_F(DeviceResetTest, ADrainRefusesUnsubmittedSignals) {
  CaptureSignal();
  PPCContext ctx = OnDevice();
  EXPECT_EQ(ErrorOf([&] { qel_native_drain_worker_signals(ctx, base()); }),
            "native drain has unsubmitted worker signals");
}

TEST_F(DeviceResetTest, AStalledDrainFailsAtTheDeadlineWithNoOpenRecordOrHeldLock) {
  FLAGS_qel_native_wait_stall_ms_storage_() = 40;
  SubmitSignal();
  const test::LogCapture capture;
  PPCContext ctx = OnDevice();
  EXPECT_EQ(ErrorOf([&] { qel_native_drain_worker_signals(ctx, base()); }),
            "native drain on device 0x82100000 made no progress for 40 ms");
  EXPECT_TRUE(capture.Contains("Native device drain stalled: device=82100000 waiting for worker signals limit_ms=40"))
      << capture.Text();
  EXPECT_TRUE(ThisThreadFenceTable().empty());
  EXPECT_TRUE(BridgeLocksFree());
  // A drain of a device whose worker stays busy fails the same way.
  {
    const BridgeLock lock(BridgeInstance());
    backend->CompleteAll();
  }
  PollNativeWorkerSignals(ctx, base(), kDevice, true);
  SetWord(kDevice + kWorkerArgumentOffset, 0);
  PollNativeWorkerSignals(ctx, base(), kDevice, true);
  SetWord(kDevice + kDeviceWorkerBusyOffset, 1);
  PPCContext drain = Context(kDevice);
  EXPECT_EQ(ErrorOf([&] { RunGuestBody8213D1C8(drain, base()); }),
            "native drain on device 0x82100000 made no progress for 40 ms");
  EXPECT_TRUE(ThisThreadFenceTable().empty());
  EXPECT_TRUE(BridgeLocksFree());
}

}  // namespace
}  // namespace qel::native::submission_test

namespace qel::native::submission_test {
namespace {

TEST_F(DeviceResetTest, WithTheGateOffAProbedDeviceForgetsItsProbeStateBeforeTheGuestReset) {
  FLAGS_qel_native_host_storage_() = false;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  FLAGS_qel_native_fence_probe_storage_() = true;
  Queue();
  {
    const BridgeLock lock(BridgeInstance());
    NativeFenceStateLocked(BridgeInstance()).probe_disabled.insert(kDevice);
  }
  Seen::guest_calls = 0;
  Call(kGuestDeviceReset, Context(kDevice, 0));
  EXPECT_EQ(Seen::guest_calls.load(), 1);
  const BridgeLock lock(BridgeInstance());
  EXPECT_EQ(FindDeviceCompletionQueueLocked(BridgeInstance(), kDevice), nullptr);
  EXPECT_FALSE(NativeFenceStateLocked(BridgeInstance()).probe_disabled.contains(kDevice));
}

}  // namespace
}  // namespace qel::native::submission_test
