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

// Runs the native device reset, the retirement of completion tracking and the worker-signal drain
// on emulated guest memory, then checks the guest words, allocations, frees and error texts they
// leave. Whole resets go through the guest entry point with a configuration record, while the
// retirement and the drain are also called directly with the device in r31. Device state sits in
// guest words, tracking in the shared bridge and observations in the static Seen record, so the
// looping tests put back what the previous pass changed. Bridge locks are taken in short scopes
// that end before the next hook runs.
class DeviceResetTest : public SubmissionTest {
 public:
  using SubmissionTest::Queue;
  // Leaves one signal captured but not submitted, which is enough by itself to make a reset or a
  // drain refuse.
  void CaptureSignal() {
    ResetCursor(0);
    PPCContext signal = Context(kDevice, kRing + 0x100, 0x03000000);
    signal.r6.u64 = kWorkerSignalCallback;
    signal.r7.u64 = 0x77;
    Call(kSignalCommandAddress, signal);
  }
  void SubmitSignal() {
    CaptureSignal();
    // The submission names the captured ring address with its top three bits cleared. A failed
    // ASSERT here returns from this helper only, so the calling test would carry on without a
    // submitted signal.
    ASSERT_EQ(SubmitNativeWorkerSignalsForTest(kDevice, (kRing + 0x100) & 0x1FFFFFFF, 104), 1u);
  }

 protected:
  static PPCContext OnDevice() {
    PPCContext ctx = Context();
    ctx.r31.u64 = kDevice;
    return ctx;
  }
  // Whether another thread can take both bridge locks at once.
  static bool BridgeLocksFree() {
    // The probe needs its own thread: try_lock by a thread that already owns the lock is undefined
    // for a plain standard mutex and succeeds for a recursive one, so neither would reveal a
    // leaked lock. get() waits, so the probe has let go before the caller continues.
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

// Each case leaves one kind of unfinished work, expects the matching error, then checks that the
// refusal dropped no signal and released both locks. The fence case keeps 0 signals because it
// captures none.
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
    // Refused work is kept, so a signal from an earlier case would otherwise still be queued when
    // the fence case expects a count of 0.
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
    // The signals were just cleared, so the open submission scope is the reason for this refusal.
    const NativeSignalSubmissionScope scope(kDevice);
    PPCContext ctx = OnDevice();
    EXPECT_EQ(ErrorOf([&] { qel_native_reset_completion_tracking(ctx); }),
              "native reset attempted during a worker signal submission");
  }
}

constexpr std::uint32_t kConfiguration = 0x82110400;

// The configuration record: ring bytes, a supplied ring, command bytes, a
// supplied command buffer, segments.
void WriteConfiguration(DeviceResetTest& test, std::uint32_t ring_bytes, std::uint32_t ring, std::uint32_t bytes,
                        std::uint32_t buffer, std::uint32_t segments) {
  test.SetWord(kConfiguration, 0);
  // A zero ring size, command size or segment count selects the reset's default: 0x8000 bytes,
  // 0x200000 bytes or 32 segments.
  test.SetWord(kConfiguration + 4, ring_bytes);
  test.SetWord(kConfiguration + 8, ring);
  test.SetWord(kConfiguration + 12, bytes);
  test.SetWord(kConfiguration + 16, buffer);
  test.SetWord(kConfiguration + 20, segments);
}

// Turns the lookup's std::runtime_error into false; another exception type would escape and fail
// the test. It takes the bridge lock itself.
bool HasCursor() {
  const BridgeLock lock(BridgeInstance());
  try {
    RequireSubmissionCursor(kDevice);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Two passes are needed: the first replaces the fixture's storage, the second replaces blocks that
// the first reset allocated.
TEST_F(DeviceResetTest, AResetBuildsTheStorageWithoutAPrimaryRingAndStartsANewGeneration) {
  const test::LogCapture capture;
  std::uint64_t generation = 0;
  for (int reset = 0; reset < 2; ++reset) {
    // Nonzero values go in first, so the zeros expected below must have been written by the reset.
    SetWord(kDevice + kDevicePrimaryRingBaseOffset, 0x1F000000);
    SetWord(kDevice + kDeviceRingWriteIndexOffset, 0x55);
    SetWord(kDevice + kDeviceEpochWord, 0x6);
    // The issued fence has completed, so the drain finds nothing to wait for.
    SetWord(Word(kDevice + kDeviceFenceBlockWord), Word(kDevice + kDeviceIssuedSequenceOffset));
    // The supplied ring is ignored; the supplied command buffer is used.
    WriteConfiguration(*this, 0x1000, 0x82170000, 0x800, kRing, 1);
    const PPCContext ctx = Call(kGuestDeviceReset, Context(kDevice, kConfiguration));
    EXPECT_EQ(ctx.r3.u64, 0u);
    EXPECT_EQ(Word(kDevice + kDevicePrimaryRingBaseOffset), 0u);
    EXPECT_EQ(Word(kDevice + kDeviceRingWriteIndexOffset), 0u);
    EXPECT_EQ(Word(kDevice + kDevicePrimaryRingWord), 0u);
    EXPECT_EQ(Word(kDevice + kDeviceCommandBufferWord), 0u) << "a supplied buffer is not the device's to free";
    // The cursor starts one word before the buffer, while the base and run-start words below hold
    // kRing itself.
    EXPECT_EQ(Word(kDevice + kDeviceRingCursorOffset), kRing - 4);
    EXPECT_EQ(Word(kDevice + kDeviceSegmentEndOffset), kRing + 0x800);
    // The limit lies 160 bytes before the segment's end: 0x800 - 160 is 0x760 bytes into the
    // buffer.
    EXPECT_EQ(Word(kDevice + kDeviceCursorLimitOffset), kRing + 0x800 - 160);
    // A ring of 0x1000 bytes holds 0x400 words, giving the index mask 0x3FF. The 0x800 command
    // bytes make 0x200 words, and with one segment the segment size is the whole buffer.
    EXPECT_EQ(Word(kDevice + kDeviceRingIndexMaskOffset), 0x3FFu);
    EXPECT_EQ(Word(kDevice + kDeviceCommandWordsWord), 0x200u);
    EXPECT_EQ(Word(kDevice + kDeviceSegmentBytesWord), 0x800u);
    for (const std::uint32_t word : {kDeviceCommandBaseWord, kDeviceCommandBaseCopyWord, kDeviceRunStartOffset}) {
      EXPECT_EQ(Word(kDevice + word), kRing) << std::hex << word;
    }
    EXPECT_EQ(Word(kDevice + kDeviceCommandLastWord), kRing + 0x7FC);
    EXPECT_EQ(Word(kRing + 0x7FC), 0x0BADF00Du);
    const std::uint32_t fence = Word(kDevice + kDeviceFenceBlockWord);
    const std::uint32_t issued = Word(kDevice + kDeviceIssuedSequenceOffset);
    // A new fence block starts two behind the issued sequence, 1 against 3. That is why the next
    // pass must mark the fence complete again before resetting.
    EXPECT_EQ(Word(fence), issued - 2);
    EXPECT_EQ(Word(fence + 4), (kRing - 4) | 2u);
    EXPECT_EQ(Word(fence + 60), 0u);
    // Held to the end of the pass, then released before the next reset starts.
    const BridgeLock lock(BridgeInstance());
    const NativeSubmissionCursor cursor = RequireSubmissionCursor(kDevice);
    EXPECT_EQ(cursor.cursor, 0u);
    EXPECT_EQ(cursor.mask, 0x3FFu);
    // The first pass proves the generation is above 0, the second that it is above the first
    // reset's, so a cursor from before a reset can be told from a current one.
    EXPECT_GT(cursor.generation, generation);
    generation = cursor.generation;
  }
  // The first reset set the issued sequence to 3 and freed the old fence
  // block; the second drained and freed the first reset's blocks.
  EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 3u);
  // Two blocks per reset, since the command buffer is supplied: 96 bytes for the fence block, then
  // 32 for the small block. The first pair therefore sits at kDeviceHeap and kDeviceHeap + 0x60,
  // and the second reset frees it in reverse order.
  EXPECT_EQ(Seen::allocations.size(), 4u);
  EXPECT_EQ(Seen::frees, (std::vector<std::uint32_t>{kFenceBlock, kDeviceHeap + 0x60, kDeviceHeap}));
  EXPECT_EQ(Seen::cache_flushes.load(), 1) << "the second reset flushes the first's command buffer";
  EXPECT_TRUE(capture.Contains("Native device reset: retired old completion tracking after drain, before storage "
                               "replacement"));
  EXPECT_FALSE(NativeOverridesStopped());
}

// The attributes change at 0x80000 bytes: 0x7FFFC is the last whole-word size below that and gets
// the other value. A size of 0 becomes 0x200000 and so takes the large-buffer attributes.
TEST_F(DeviceResetTest, TheCommandBufferIsAllocatedByItsSizeWhenNoneIsSupplied) {
  struct Case {
    std::uint32_t bytes;
    std::uint32_t allocated;
    std::uint32_t attributes;
  };
  for (const Case& c : {Case{0x7FFFC, 0x7FFFC, 0xB7800000}, Case{0x80000, 0x80000, 0x87800000},
                        Case{0, 0x200000, 0x87800000}}) {
    Seen::Reset();
    // Follows the device's pointer instead of using kFenceBlock, because the previous case's reset
    // installed a new block.
    SetWord(Word(kDevice + kDeviceFenceBlockWord), Word(kDevice + kDeviceIssuedSequenceOffset));
    WriteConfiguration(*this, 0, 0, c.bytes, 0, 0);
    const PPCContext ctx = Call(kGuestDeviceReset, Context(kDevice, kConfiguration));
    ASSERT_EQ(ctx.r3.u64, 0u) << c.bytes;
    // Must be an ASSERT: the indexing below would run past the vector if an allocation were
    // missing.
    ASSERT_EQ(Seen::allocations.size(), 3u);
    EXPECT_EQ(Seen::allocations[0], std::make_pair(c.allocated, c.attributes)) << c.bytes;
    EXPECT_EQ(Seen::allocations[1], std::make_pair(96u, 0xA5800000u));
    EXPECT_EQ(Seen::allocations[2], std::make_pair(32u, 0x95800000u));
    // An allocated buffer is recorded in the device, whereas a supplied one leaves this word 0.
    EXPECT_EQ(Word(kDevice + kDeviceCommandBufferWord), kDeviceHeap);
    // The defaults: a 0x8000-byte ring, 32 segments.
    EXPECT_EQ(Word(kDevice + kDeviceRingIndexMaskOffset), 0x1FFFu);
    // The division drops the remainder: 0x7FFFC / 32 gives 0x3FFF, 0x80000 gives 0x4000 and the
    // default 0x200000 gives 0x10000.
    EXPECT_EQ(Word(kDevice + kDeviceSegmentBytesWord), c.allocated / 32);
  }
}

// fails_at counts allocations from 1, with 0 for no failure. A missing configuration still returns
// success, while a failed allocation returns the out-of-memory code; in neither case may a cursor
// exist afterwards.
TEST_F(DeviceResetTest, AResetWithoutConfigurationOrMemoryCreatesNoCursor) {
  struct Case {
    const char* name;
    bool configuration;
    std::size_t fails_at;
    std::uint32_t result;
  };
  for (const Case& c : {Case{"no configuration", false, 0, 0}, Case{"no command buffer", true, 1, 0x8007000E},
                        Case{"no fence block", true, 2, 0x8007000E}, Case{"no small block", true, 3, 0x8007000E}}) {
    Seen::Reset();
    {
      const BridgeLock lock(BridgeInstance());
      // A cursor left from before this case would make HasCursor true whatever the reset did.
      ResetSubmissionCursorsForTest();
    }
    SetWord(kDevice + kDeviceIssuedSequenceOffset, 7);
    SetWord(kDevice + kDeviceFenceBlockWord, kFenceBlock);
    SetWord(kFenceBlock, 7);  // completed
    // With these two words zero, the fence block is the sole old storage, so the list of frees can
    // be compared exactly.
    for (const std::uint32_t word : {kDeviceSmallBlockWord, kDeviceCommandBufferWord}) SetWord(kDevice + word, 0);
    Seen::allocate_fails_at = c.fails_at;
    WriteConfiguration(*this, 0, 0, 0x800, 0, 1);
    const PPCContext ctx = Call(kGuestDeviceReset, Context(kDevice, c.configuration ? kConfiguration : 0));
    // Compares the low 32 bits, so the upper half of the register does not matter for a code with
    // its top bit set.
    EXPECT_EQ(ctx.r3.u32, c.result) << c.name;
    EXPECT_FALSE(HasCursor()) << c.name;
    EXPECT_EQ(Seen::frees, std::vector<std::uint32_t>{kFenceBlock}) << c.name << ": the old storage is freed";
    EXPECT_FALSE(NativeOverridesStopped()) << c.name;
  }
}

TEST_F(DeviceResetTest, AConfigurationPastTheAddressSpaceTakesTheGuestsReset) {
  Seen::guest_calls = 0;
  // 0xFFFFF800 + 0x1000 is 0x100000800, which does not fit in 32 bits. The native reset must
  // notice before it frees anything, as the guest's reset then works on the same storage.
  WriteConfiguration(*this, 0, 0, 0x1000, 0xFFFFF800, 1);
  Call(kGuestDeviceReset, Context(kDevice, kConfiguration));
  EXPECT_EQ(Seen::guest_calls.load(), 1);
  EXPECT_TRUE(Seen::frees.empty());
  EXPECT_FALSE(NativeOverridesStopped());
}

TEST_F(DeviceResetTest, TheRetirementForgetsTheDevicesGamma) {
  {
    const BridgeLock lock(BridgeInstance());
    // A default-constructed gamma still makes the optional hold a value, so the later check shows
    // a real change.
    BridgeInstance().captured_gamma = NativeDisplayGamma{};
    BridgeInstance().gamma_device = kDevice;
  }
  PPCContext ctx = OnDevice();
  qel_native_reset_completion_tracking(ctx);
  const BridgeLock lock(BridgeInstance());
  EXPECT_FALSE(BridgeInstance().captured_gamma.has_value());
  EXPECT_EQ(BridgeInstance().gamma_device, 0u);
}

// Pending signals block both resets, unlike a bad configuration, which falls back to the guest's.
// The 0x55 would be gone had the write index been reset.
TEST_F(DeviceResetTest, ARefusedResetLeavesTheGuestStorageAndTheSignals) {
  CaptureSignal();
  Seen::guest_calls = 0;
  SetWord(kDevice + kDeviceRingWriteIndexOffset, 0x55);
  Call(kGuestDeviceReset, Context(kDevice, 0));
  EXPECT_EQ(Seen::guest_calls.load(), 0) << "the guest's reset did not run";
  EXPECT_EQ(Word(kDevice + kDeviceRingWriteIndexOffset), 0x55u);
  EXPECT_EQ(Word(kDevice + kDeviceFenceBlockWord), kFenceBlock);
  EXPECT_TRUE(Seen::frees.empty());
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 1u);
}

// The drain reports a captured signal with its own error, not the stall text.
TEST_F(DeviceResetTest, ADrainRefusesUnsubmittedSignals) {
  CaptureSignal();
  PPCContext ctx = OnDevice();
  EXPECT_EQ(ErrorOf([&] { qel_native_drain_worker_signals(ctx, base()); }),
            "native drain has unsubmitted worker signals");
}

TEST_F(DeviceResetTest, AStalledDrainFailsAtTheDeadlineWithNoOpenRecordOrHeldLock) {
  // A short limit keeps the test quick, and the value reappears in the error and log texts.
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
  // Completes the submitted signal, with the argument word cleared between the two polls, so that
  // the busy word set next is what holds up the second drain.
  PollNativeWorkerSignals(ctx, base(), kDevice, true);
  SetWord(kDevice + kWorkerArgumentOffset, 0);
  PollNativeWorkerSignals(ctx, base(), kDevice, true);
  SetWord(kDevice + kDeviceWorkerBusyOffset, 1);
  // This entry takes the device as its first argument instead of in r31.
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
  // Called for its effect: it gives the device a completion queue, which the reset must remove.
  Queue();
  {
    const BridgeLock lock(BridgeInstance());
    NativeFenceStateLocked(BridgeInstance()).probe_disabled.insert(kDevice);
  }
  Seen::guest_calls = 0;
  Call(kGuestDeviceReset, Context(kDevice, 0));
  // The guest's reset runs in this mode, and the probe state must be gone once the call returns.
  EXPECT_EQ(Seen::guest_calls.load(), 1);
  const BridgeLock lock(BridgeInstance());
  EXPECT_EQ(FindDeviceCompletionQueueLocked(BridgeInstance(), kDevice), nullptr);
  EXPECT_FALSE(NativeFenceStateLocked(BridgeInstance()).probe_disabled.contains(kDevice));
}

}  // namespace
}  // namespace qel::native::submission_test
