/*
 * Follows a worker signal from the guest's command call to the events that wake the guest's CPUs.
 * A call through the signal command's address queues the command, a submission covering its packet
 * ties it to the back end, and completion makes it ready. A poll then moves one ready signal into
 * the device's handoff and, once the guest's argument word is 0, writes the argument and sets the
 * events of the mask. The tests keep that order and check what stops the signal at each stage.
 * Refused commands must end in the guest's own routine, seen as kGuestMarker in r3.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "hooks/gpu_work_test_fixture.h"
#include "native_graphics/resources/native_signal_queue.h"
#include "test_support/fake_gpu_sync.h"
#include "test_support/log_capture.h"

namespace qel::native::gpu_work_test {
namespace {

constexpr std::uint32_t kDevice = 0x82100000;
// The current device is found in two steps: the global holds this address, and the word stored
// here is the device. Delivery compares that word with the device it is asked to serve.
constexpr std::uint32_t kDeviceHolder = 0x82017700;
constexpr std::uint32_t kCursor = 0x82200000;
constexpr std::uint32_t kCaller = 0x821513F4;

// Clears the top three bits, so 0x82200000 becomes 0x02200000. Submissions name their ranges by
// these addresses, while commands are captured with the guest's cursor.
std::uint32_t Physical(std::uint32_t address) { return address & 0x1FFFFFFF; }

// Runs the real signal queue on a fake back end, so a test decides by a plain assignment when work
// is complete.
class WorkerSignalsTest : public GpuWorkTest {
 protected:
  void SetUp() override {
    GpuWorkTest::SetUp();
    ResetNativeWorkerSignalsForTest();
    // The factory captures this fixture and must be removed in TearDown, or a later queue would be
    // built on a destroyed back end. The 4096 is the capacity that the capacity test fills.
    SetNativeSignalQueueFactoryForTest([this](Bridge&) {
      return std::make_unique<NativeSignalQueue>(NativeSignalQueue::ConstructOnBackend(backend, 4096));
    });
    SetWord(kCurrentDeviceGlobal, kDeviceHolder);
    SetWord(kDeviceHolder, kDevice);
    for (std::uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
      const std::uint32_t event = Event(slot);
      // Both links of the event's wait list point to the list head itself, which is how an empty
      // list looks. The event's state is the word before, at offset 4.
      SetWord(event + 8, event + 8);
      SetWord(event + 12, event + 8);
    }
  }
  void TearDown() override {
    ResetNativeWorkerSignalsForTest();
    SetNativeSignalQueueFactoryForTest(nullptr);
    GpuWorkTest::TearDown();
  }

  static std::uint32_t Event(std::uint32_t slot) { return kDevice + kWorkerEventsOffset + kWorkerEventStride * slot; }
  std::uint32_t EventState(std::uint32_t slot) { return Word(Event(slot) + 4); }

  // Loads r3 to r7 as the guest's caller would. On success r3 returns the cursor behind the
  // packet; kGuestMarker there means that the guest's routine ran instead.
  PPCContext Signal(std::uint32_t cursor, std::uint32_t flags, std::uint32_t argument,
                    std::uint32_t callback = kWorkerSignalCallback, std::uint32_t device = kDevice) {
    PPCContext ctx{};
    ctx.r3.u64 = device;
    ctx.r4.u64 = cursor;
    ctx.r5.u64 = flags;
    ctx.r6.u64 = callback;
    ctx.r7.u64 = argument;
    ctx.lr = kCaller;
    return Call(kSignalCommandAddress, ctx);
  }
  void SubmitAndComplete(std::uint32_t cursor, std::uint32_t bytes) {
    // The packet's recorded range begins 4 bytes past the cursor, so the submission starts there
    // with the packet's size, 100 or 92.
    EXPECT_EQ(SubmitNativeWorkerSignalsForTest(kDevice, Physical(cursor + 4), bytes), 1u);
    // Completes whatever has been submitted so far, not just this range.
    backend.completed_through = backend.markers_created;
  }
  // Calls the poll directly, so a failed delivery reaches the test as an exception. One poll
  // delivers one signal at most.
  void Poll(std::uint32_t device = kDevice) {
    PPCContext ctx{};
    ctx.r1.u64 = kStackTop;
    PollNativeWorkerSignals(ctx, base(), device, true);
  }

  testing::FakeGpuSyncBackend backend;
};

// The body keeps the guest's registers through the guest's own save and
// restore routines; what changes is the cursor in r3.
TEST_F(WorkerSignalsTest, TheCommandBodyAdvancesByThePacketSizeThroughTheGuestsRegisterRoutines) {
  // A packet takes 100 bytes while the flags stay within the CPU bits 0x3F000000. A bit outside
  // them, low as in 0x00000001 or high as in 0x40000000, makes it 92.
  struct Case {
    std::uint32_t flags;
    std::uint32_t advance;
  };
  for (const Case& c : {Case{0, 100}, Case{0x03000000, 100}, Case{0x3F000000, 100}, Case{0x00000001, 92},
                        Case{0x40000000, 92}, Case{0x83000000, 92}}) {
    // The routine counters are static and would add up over the cases, while each case expects
    // exactly one save and one restore.
    test::GuestRegisterRoutineCalls::calls.clear();
    test::GuestRegisterRoutineCalls::save_returns.clear();
    PPCContext ctx{};
    ctx.r1.u64 = kStackTop;
    ctx.r4.u64 = 0x1000;
    ctx.r5.u64 = c.flags;
    ctx.r7.u64 = 0x77;
    ctx.r31.u64 = 0x3131;
    ctx.lr = 0x8213D288;
    RunGuestBody8213C9F0(ctx, base());
    EXPECT_EQ(ctx.r3.u64, 0x1000u + c.advance) << std::hex << c.flags;
    EXPECT_EQ(ctx.r7.u64, 0x77u);
    EXPECT_EQ(ctx.r31.u64, 0x3131u);
    EXPECT_EQ(ctx.r1.u64, kStackTop);
    EXPECT_EQ(ctx.lr, 0x8213D288u) << "the restore routine gives the caller's LR back";
    EXPECT_EQ(test::GuestRegisterRoutineCalls::calls[kGuestSignalSaveRegisters], 1);
    EXPECT_EQ(test::GuestRegisterRoutineCalls::calls[kGuestSignalRestoreRegisters], 1);
    // The save routine must return to 8 bytes past the body's start at 0x8213C9F0.
    EXPECT_EQ(test::GuestRegisterRoutineCalls::save_returns[kGuestSignalSaveRegisters], 0x8213C9F8u);
  }
}

// The third value is the CPU mask and must lie between 1 and 63, one bit for each of six CPUs. The
// callback need only be nonzero at this stage, and an argument of 0 is accepted, as the second
// case shows.
TEST(NativeCpuSignalHandoff, OnlyAFreeHandoffTakesAValidCommand) {
  struct Case {
    bool pending;
    NativeSignalCommand command;
    bool accepted;
  };
  for (const Case& c : {Case{false, {kWorkerSignalCallback, 5, 0x2A}, true}, Case{false, {1, 0, 63}, true},
                        Case{true, {kWorkerSignalCallback, 5, 1}, false}, Case{false, {0, 5, 1}, false},
                        Case{false, {kWorkerSignalCallback, 5, 0}, false},
                        Case{false, {kWorkerSignalCallback, 5, 64}, false}}) {
    NativeCpuSignalHandoff handoff;
    handoff.pending = c.pending;
    // The 99 shows that a refusal leaves the handoff as it was instead of filling it halfway.
    handoff.argument = 99;
    if (c.accepted) {
      ValidateCpuSignalHandoff(handoff, c.command);
      EXPECT_TRUE(handoff.pending);
      EXPECT_EQ(handoff.argument, c.command.argument);
      EXPECT_EQ(handoff.remaining_cpus, c.command.cpu_mask);
    } else {
      try {
        ValidateCpuSignalHandoff(handoff, c.command);
        ADD_FAILURE() << c.command.cpu_mask;
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "invalid native CPU signal handoff");
      }
      EXPECT_EQ(handoff.argument, 99u) << "unchanged";
    }
  }
}

// The mask 0x2A has bits 1, 3 and 5 set, so just those CPUs' events go to 1. The first poll comes
// before the submission and must deliver nothing.
TEST_F(WorkerSignalsTest, CaptureSubmitCompleteDeliverSetsTheEventsOfTheMask) {
  qel::test::LogCapture log;
  // The busy word is only reported in the log line; a value of 3 does not hold the delivery back.
  SetWord(kDevice + kWorkerBusyOffset, 3);
  const PPCContext after = Signal(kCursor, 0x2A000000, 0x1234);
  EXPECT_EQ(after.r3.u64, kCursor + 100u);
  EXPECT_EQ(Guest::signal_commands, 0) << "no packet";
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 1u);
  Poll();
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 0u) << "not submitted yet";
  SubmitAndComplete(kCursor, 100);
  Poll();
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 0x1234u);
  for (std::uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
    EXPECT_EQ(EventState(slot), (0x2Au >> slot) & 1u) << slot;
    EXPECT_EQ(Word(Event(slot) + 8), Event(slot) + 8) << "the wait list stays";
  }
  EXPECT_FALSE(NativeWorkerSignalStateForTest(kDevice).handoff.pending);
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 0u);
  EXPECT_TRUE(log.Contains(
      "Native worker signal completed: count=1, device=0x82100000, argument=0x1234, CPUs=0x2a, busy=3"));
}

// With no CPU bits in the top byte the signal goes to CPU 2. Bit 0 also makes the packet 92 bytes
// long, so the submission must cover 92.
TEST_F(WorkerSignalsTest, FlagsWithoutCpusSignalCpuTwo) {
  Signal(kCursor, 0x00000001, 7);
  SubmitAndComplete(kCursor, 92);
  Poll();
  for (std::uint32_t slot = 0; slot < kWorkerSlots; ++slot) EXPECT_EQ(EventState(slot), slot == 2 ? 1u : 0u) << slot;
}

// A nonzero argument word means the worker has not yet taken the last one. The poll still moves
// the signal into the handoff, but neither overwrites the word nor sets the event until the word
// is back at 0.
TEST_F(WorkerSignalsTest, ABusyArgumentWordHoldsTheHandoffUntilTheWorkerClearsIt) {
  SetWord(kDevice + kWorkerArgumentOffset, 0x55);
  Signal(kCursor, 0x01000000, 0x66);
  SubmitAndComplete(kCursor, 100);
  Poll();
  EXPECT_TRUE(NativeWorkerSignalStateForTest(kDevice).handoff.pending);
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 0x55u);
  EXPECT_EQ(EventState(0), 0u);
  SetWord(kDevice + kWorkerArgumentOffset, 0);
  Poll();
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 0x66u);
  EXPECT_EQ(EventState(0), 1u);
}

TEST_F(WorkerSignalsTest, TwoCompletedSignalsNeedTwoDeliveries) {
  Signal(kCursor, 0x01000000, 1);
  Signal(kCursor + 100, 0x02000000, 2);
  // The two packets lie back to back, 100 bytes each, so one range of 200 covers both and the
  // count is 2.
  EXPECT_EQ(SubmitNativeWorkerSignalsForTest(kDevice, Physical(kCursor + 4), 200), 2u);
  backend.completed_through = backend.markers_created;
  Poll();
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 1u);
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 1u);
  Poll();
  // CPU 1 must not wake yet: it would find the first signal's argument in the shared word.
  EXPECT_EQ(EventState(1), 0u) << "the first argument is not consumed";
  SetWord(kDevice + kWorkerArgumentOffset, 0);
  Poll();
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 2u);
  EXPECT_EQ(EventState(1), 1u);
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 0u);
}

// While a scope is open on the device, a poll does not even take completed signals from the queue.
// The depth falls back to 0 when the scope ends, and the next poll delivers.
TEST_F(WorkerSignalsTest, AnOpenSubmissionScopeHoldsDeliveryBack) {
  Signal(kCursor, 0x01000000, 9);
  SubmitAndComplete(kCursor, 100);
  {
    const NativeSignalSubmissionScope scope(kDevice);
    Poll();
    EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 0u);
    EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 1u) << "not even collected";
    EXPECT_EQ(NativeWorkerSignalStateForTest(kDevice).submission_depth, 1u);
  }
  EXPECT_EQ(NativeWorkerSignalStateForTest(kDevice).submission_depth, 0u);
  Poll();
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 9u);
}

TEST_F(WorkerSignalsTest, AScopeWhoseRecordWentIsLoggedNotThrown) {
  qel::test::LogCapture log;
  {
    const NativeSignalSubmissionScope scope(kDevice);
    // Drops the device's record while the scope still counts on it. The scope's destructor then
    // fails its lookup and has to log that, since an exception leaving a destructor would end the
    // process. The expected text is the one MSVC's unordered_map gives for a missing key.
    ResetNativeWorkerSignalsForTest();
  }
  EXPECT_TRUE(log.Contains("Native signal submission scope on device 0x82100000: invalid unordered_map<K, T> key"))
      << log.Text();
}

// The limit of 4096 covers queued signals and the handoff together. One signal stuck in the
// handoff leaves room for 4095, and the next is refused without changing the queue.
TEST_F(WorkerSignalsTest, CapacityCountsTheUndeliveredHandoff) {
  SetWord(kDevice + kWorkerArgumentOffset, 1);  // the worker is busy
  Signal(kCursor, 0x01000000, 1);
  SubmitAndComplete(kCursor, 100);
  Poll();
  ASSERT_TRUE(NativeWorkerSignalStateForTest(kDevice).handoff.pending);
  std::uint32_t cursor = kCursor + 0x1000;
  // The step of 100 is the packet size for these flags, so the packets adjoin without overlapping.
  for (int i = 0; i < 4095; ++i, cursor += 100) ASSERT_EQ(Signal(cursor, 0x01000000, 2).r3.u64, cursor + 100u) << i;
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 4095u);
  qel::test::LogCapture log;
  EXPECT_EQ(Signal(cursor, 0x01000000, 3).r3.u64, kGuestMarker) << "refused: the guest routine runs";
  EXPECT_TRUE(log.Contains("native signal capacity includes undelivered CPU work"));
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 4095u);
}

TEST_F(WorkerSignalsTest, BadCommandsAreRefusedThroughTheGuestRoutine) {
  struct Case {
    std::uint32_t cursor;
    std::uint32_t callback;
    std::uint32_t device;
    const char* text;
  };
  // A packet may not reach 4 GiB. From 0xFFFFFFA0 the 100 bytes run 4 past it, and from 0xFFFFFF9C
  // they end exactly there, which is refused as well.
  for (const Case& c : {Case{kCursor, 0x821A5A40, kDevice, "native signal callback has no CPU completion implementation"},
                        Case{kCursor, 0, kDevice, "native signal callback has no CPU completion implementation"},
                        Case{0xFFFFFFA0, kWorkerSignalCallback, kDevice, "invalid native worker signal packet span"},
                        Case{0xFFFFFF9C, kWorkerSignalCallback, kDevice, "invalid native worker signal packet span"}}) {
    qel::test::LogCapture log;
    Guest::signal_commands = 0;
    EXPECT_EQ(Signal(c.cursor, 0x01000000, 1, c.callback, c.device).r3.u64, kGuestMarker) << c.text;
    EXPECT_EQ(Guest::signal_commands, 1);
    EXPECT_TRUE(log.Contains(c.text)) << log.Text();
  }
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 0u);
  qel::test::LogCapture log;
  Signal(kCursor, 0, 1, 0x821A5A40);
  EXPECT_TRUE(log.Contains("Unsupported native signal callback: caller=0x821513f4, callback=0x821a5a40, "
                           "device=0x82100000, argument=0x1; no Xbox packet fallback"));
}

// Calls are counted only while hook timings are on. The first signal is left out, so the line for
// calls=1 shows argument 0x2 from the second.
TEST_F(WorkerSignalsTest, TheAuditCountsCallsPerCallerWithHookTimings) {
  qel::test::LogCapture log;
  Signal(kCursor, 0x01000000, 1);
  EXPECT_FALSE(log.Contains("Native pending signal audit")) << "off without hook timings";
  FLAGS_qel_native_hook_timings_storage_() = true;
  for (int i = 0; i < 16; ++i) Signal(kCursor + 0x100 * (i + 1), 0x01000000, 2);
  FLAGS_qel_native_hook_timings_storage_() = false;
  EXPECT_TRUE(log.Contains("Native pending signal audit: calls=1, caller=0x821513f4, device=0x82100000, "
                           "flags=0x1000000, callback=0x8214eba0, argument=0x2, guest_tls=0x0"));
  EXPECT_TRUE(log.Contains("Native pending signal audit: calls=8,"));
  for (const int calls : {9, 10, 15}) EXPECT_FALSE(log.Contains(fmt::format("audit: calls={},", calls))) << calls;
  EXPECT_TRUE(log.Contains("Native pending signal audit: calls=16,")) << "the sample: 1 to 8, then powers of two";
}

// With the gate off even a callback that capture would refuse goes straight to the guest's
// routine, and nothing is queued.
TEST_F(WorkerSignalsTest, WithTheHostGateOffTheGuestRoutineRunsAndNothingIsCaptured) {
  FLAGS_qel_native_host_storage_() = false;
  EXPECT_EQ(Signal(kCursor, 0x01000000, 1, 0x821A5A40).r3.u64, kGuestMarker);
  EXPECT_EQ(Guest::signal_commands, 1);
  EXPECT_EQ(NativeSignalQueueCountForTest(kDevice), 0u);
}

// The failure comes after the signal has left the queue, so the handoff has to keep it. When the
// global names the right device again, a poll delivers it without a new completion.
TEST_F(WorkerSignalsTest, DeliveryToAStaleOrBadDeviceFailsAndKeepsTheHandoff) {
  Signal(kCursor, 0x01000000, 4);
  SubmitAndComplete(kCursor, 100);
  SetWord(kDeviceHolder, kDevice + 0x10);
  try {
    Poll();
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "native worker signal device no longer matches callback global");
  }
  EXPECT_TRUE(NativeWorkerSignalStateForTest(kDevice).handoff.pending);
  EXPECT_EQ(EventState(0), 0u);
  SetWord(kDeviceHolder, kDevice);
  Poll();
  EXPECT_EQ(EventState(0), 1u);
  // Garbage device words: nothing queued, nothing to do.
  for (const std::uint32_t device : {0u, 0xFFFFFFF0u, 0x10u}) EXPECT_NO_THROW(Poll(device)) << device;
}

// The packet needs 100 bytes and the range ends after 50. The refusal must leave the signal
// queued, so that a later range covering the packet still counts it.
TEST_F(WorkerSignalsTest, ASubmissionThatSplitsACommandIsRefused) {
  Signal(kCursor, 0x01000000, 1);
  EXPECT_THROW(SubmitNativeWorkerSignalsForTest(kDevice, Physical(kCursor + 4), 50), std::exception);
  EXPECT_EQ(SubmitNativeWorkerSignalsForTest(kDevice, Physical(kCursor + 4), 100), 1u);
}

}  // namespace
}  // namespace qel::native::gpu_work_test
