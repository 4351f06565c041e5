/*
 * Checks the native wait and submission routines by writing device fields into guest memory,
 * calling a routine directly or through its guest address, and reading the guest words back. Time
 * comes from the Ticks counter and completion from the fake backend, so a stall or a finished
 * fence needs no real delay or GPU. Most cases also check what must not happen: a guest routine
 * run, a fence record left open, or a completion written that the backend did not give.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "hooks/submission_test_fixture.h"
#include "test_support/log_capture.h"

namespace qel::native::submission_test {
namespace {

// The guest ticks: each read moves on by `step` (50 ticks = 1 us).
struct Ticks {
  static inline std::atomic<std::uint64_t> next{1000};
  static inline std::atomic<std::uint64_t> step{0};
  // Returns the value before the step is added, so the first read after SetUp gives 1000. With a
  // step of 0 time stands still and no wait can reach its stall limit.
  static std::uint64_t Read() { return next.fetch_add(step.load()); }
};

class WaitTest : public SubmissionTest {
 protected:
  // The base SetUp goes first because the words written here need guest memory and Queue needs the
  // backend it installs.
  void SetUp() override {
    SubmissionTest::SetUp();
    Ticks::next = 1000;
    Ticks::step = 0;
    SetNativeFenceTickSourceForTest(&Ticks::Read);
    Queue();  // the device has a completion queue, as after its first fence
    // Issued 10 and completed 6 are the starting point for the targets below: 8 is still pending,
    // 6 is done, and 10 is the number the next fence will take.
    SetWord(kDevice + kDeviceIssuedSequenceOffset, 10);
    SetWord(kFenceBlock, 6);
  }
  void TearDown() override {
    SetNativeFenceTickSourceForTest(nullptr);
    SubmissionTest::TearDown();
  }
  // A record as a guest wait opens it.
  void Begin(std::uint32_t record, std::uint32_t kind = 1) {
    PPCContext ctx = Context(record, kDevice, kind);
    BeginNativeFenceRecord(ctx, base());
  }
  // Passes only the record address; the device is the one Begin gave, so Begin has to run first
  // for the same record.
  PPCContext Step(std::uint32_t record) {
    PPCContext ctx = Context(record);
    RunNativeWaitStep(ctx, base());
    return ctx;
  }
  // Lies 0x200 below the stack top, apart from the record that an allocator wait opens at r1 - 64.
  static constexpr std::uint32_t kRecord = test::kGuestStackTop - 0x200;
};

// Both ends of the range are accepted, and a value outside it throws instead of being clamped.
// This test has no fixture to restore the flag, so it sets 5000 again itself.
TEST(NativeWaitStallLimit, OnlyOneTo600000MsIsAccepted) {
  struct Case {
    std::int32_t value;
    bool accepted;
  };
  for (const Case& c : {Case{1, true}, Case{600000, true}, Case{5000, true}, Case{0, false}, Case{600001, false},
                        Case{-1, false}}) {
    FLAGS_qel_native_wait_stall_ms_storage_() = c.value;
    if (c.accepted) {
      EXPECT_EQ(NativeWaitStallLimitMs(), c.value);
    } else {
      EXPECT_EQ(ErrorOf([] { NativeWaitStallLimitMs(); }), "invalid native wait stall deadline") << c.value;
    }
  }
  FLAGS_qel_native_wait_stall_ms_storage_() = 5000;
}

TEST(NativeRingWaits, TheTruthTables) {
  // A drain is pending while read lies after start and up to target, target included, going round
  // the ring when target is the lower number. From 0xFF00 to 0x0040, both 0xFFF0 and 0x0020 are
  // inside and 0x0080 is past the end.
  struct Drain {
    std::uint32_t read, start, target;
    bool pending;
  };
  // r4 0x100, r5 0x40, mask 0xFFFF: T = 0x140.
  for (const Drain& c : {Drain{0x120, 0x100, 0x140, true}, Drain{0x140, 0x100, 0x140, true},
                         Drain{0x141, 0x100, 0x140, false}, Drain{0x100, 0x100, 0x140, false},
                         Drain{0xFFF0, 0xFF00, 0x0040, true}, Drain{0x0020, 0xFF00, 0x0040, true},
                         Drain{0x0080, 0xFF00, 0x0040, false}}) {
    EXPECT_EQ(RingDrainPending(c.read, c.start, c.target), c.pending) << std::hex << c.read << " " << c.start;
  }
  // The low digit of read is set against the epoch. When they match (0x1001, epoch 1) nothing is
  // pending. One behind, 0x1000 is pending for position 0x2000 but not for 0x0800, which it has
  // passed. Two apart, it is pending even though the position lies behind the read.
  struct Position {
    std::uint32_t read, position, epoch;
    bool pending;
  };
  for (const Position& c : {Position{0x1001, 0x2000, 1, false}, Position{0x1000, 0x2000, 1, true},
                            Position{0x1000, 0x0800, 1, false}, Position{0x1002, 0x0800, 0, true},
                            Position{0x1003, 0x0800, 1, true}}) {
    EXPECT_EQ(RingPositionPending(c.read, c.position, c.epoch), c.pending) << std::hex << c.read;
  }
  // The arguments are issued, target and completed. The rows fit distances counted back from
  // issued in 32 bits: target 8 is 2 back and completed 6 is 4 back, so 8 is pending. Across the
  // wrap, 0xFFFFFFFE is 4 back from 2 and 0xFFFFFFFC is 6 back, which gives the same answer.
  EXPECT_TRUE(FenceTargetPending(10, 8, 6));
  EXPECT_FALSE(FenceTargetPending(10, 6, 6));
  EXPECT_FALSE(FenceTargetPending(10, 0, 6));
  EXPECT_TRUE(FenceTargetPending(2, 0xFFFFFFFE, 0xFFFFFFFC)) << "across the wrap";
}

TEST_F(WaitTest, AStepCopiesTheCompletionAndKeepsWaitingWhileThereIsProgress) {
  Begin(kRecord);
  Queue().Push(8, 0x55);
  // Covers only the markers made so far, so it has to follow the push.
  backend->CompleteAll();
  Ticks::step = 50'000'000;  // one second per read
  const PPCContext ctx = Step(kRecord);
  EXPECT_EQ(ctx.r3.u64, 1u);
  EXPECT_EQ(Word(kFenceBlock), 8u) << "the native completion is the guest's";
  EXPECT_EQ(Word(kFenceBlock + 4), 0x55u);
}

TEST_F(WaitTest, AWaitWithoutProgressFailsAndFakesNoCompletion) {
  test::LogCapture log;
  FLAGS_qel_native_wait_stall_ms_storage_() = 1;
  // At 50 ticks to the microsecond, 100,000 ticks are 2 ms, so two reads already exceed the 1 ms
  // limit.
  Ticks::step = 100'000;  // 2 ms per read
  Begin(kRecord);
  EXPECT_EQ(ErrorOf([&] { Step(kRecord); }), "native GPU/worker wait made no progress");
  // The fence word must stay at 6: a failed wait may not look like a finished one to the guest.
  EXPECT_EQ(Word(kFenceBlock), 6u);
  EXPECT_TRUE(log.Contains("Native wait failed: device=82100000 record=" + fmt::format("{:08X}", kRecord) +
                           " stalled=true limit_ms=1; no completion fabricated"))
      << log.Text();
}

TEST_F(WaitTest, AnOwningThreadWithWorkInFlightIsProgress) {
  FLAGS_qel_native_wait_stall_ms_storage_() = 1;
  // The owner is the id of the thread making the call. The clock and limit are those that make the
  // previous test fail, so the busy owner is what keeps this step returning 1.
  SetWord(kDevice + kDeviceOwnerThreadOffset, kThreadId);
  SetWord(kDevice + kDeviceOwnerBusyOffset, 1);
  Ticks::step = 100'000;
  Begin(kRecord);
  EXPECT_EQ(Step(kRecord).r3.u64, 1u);
}

TEST_F(WaitTest, AfterTheFinalWaitEveryStepFails) {
  Begin(kRecord);
  *Host(kDevice + kDeviceFlagsOffset) = kDeviceFinalWaitFlag;
  // The clock stands still here, so the error comes from the device flag and not from a stall. The
  // flag is set after Begin, which shows that the step itself checks it.
  EXPECT_EQ(ErrorOf([&] { Step(kRecord); }), "native wait encountered device failure");
}

TEST_F(WaitTest, ARingWaitThatNeedsNoWaitOpensNoRecord) {
  const std::uint32_t caller_r3 = kDevice;
  // The first row of the position table: the epochs match, so the call returns with r3 untouched.
  SetWord(kFenceBlock + kFenceBlockPositionOffset, 0x1001);
  PPCContext ctx = Context(kDevice, 0x2000, 1);
  ctx = Call(kGuestRingPositionWait, ctx);
  EXPECT_EQ(ctx.r3.u32, caller_r3);
  EXPECT_TRUE(ThisThreadFenceTable().empty());
  SetWord(kDevice + kDeviceRingIndexMaskOffset, 0xFFFF);
  // 0x141 is one past T = 0x100 + 0x40, so the drain is already over, yet r3 still has to carry T.
  SetWord(kFenceBlock + kFenceBlockDrainOffset, 0x141);
  ctx = Call(kGuestRingDrainWait, Context(kDevice, 0x100, 0x40));
  EXPECT_EQ(ctx.r3.u32, 0x140u) << "T either way";
  EXPECT_EQ(Seen::guest_calls, 0);
}

TEST_F(WaitTest, AWorkerWaitWithNoPendingSlotOpensNoRecord) {
  // 0x7777 is no address used here, so finding it in r3 afterwards shows that the call left the
  // register alone.
  PPCContext ctx = Call(kGuestWorkerWait, Context(0x7777));
  EXPECT_EQ(ctx.r3.u32, 0x7777u);
  EXPECT_TRUE(ThisThreadFenceTable().empty());
  EXPECT_EQ(Seen::guest_calls, 0);
}

TEST_F(WaitTest, AThrownWaitStepLeavesNoOpenRecord) {
  FLAGS_qel_native_wait_stall_ms_storage_() = 1;
  Ticks::step = 100'000;
  SetWord(kDevice + kDeviceRingIndexMaskOffset, 0xFFFF);
  // 0x120 lies between 0x100 and T = 0x140, so the wait is really needed and opens a record before
  // the clock makes it fail.
  SetWord(kFenceBlock + kFenceBlockDrainOffset, 0x120);
  PPCContext ctx = Context(kDevice, 0x100, 0x40);
  // Called directly and not through its guest address, so that the exception itself reaches
  // ErrorOf after unwinding the wait.
  EXPECT_EQ(ErrorOf([&] { RunNativeAllocatorWait(ctx, base(), NativeAllocatorWait::drain); }),
            "native GPU/worker wait made no progress");
  EXPECT_TRUE(ThisThreadFenceTable().empty()) << "the record ended on unwinding";
  Bridge& bridge = BridgeInstance();
  ASSERT_TRUE(bridge.mutex.try_lock()) << "no bridge lock held";
  bridge.mutex.unlock();
  // The gate is tried from a second thread because a try on the holder's own thread proves
  // nothing: a recursive mutex would grant it, and a plain one gives undefined behaviour.
  std::thread other([&] {
    ASSERT_TRUE(bridge.gate.try_lock()) << "no gate held";
    bridge.gate.unlock();
  });
  other.join();
  // The same key begins again.
  Begin(ctx.r1.u32 - 64);
  EXPECT_EQ(ThisThreadFenceTable().size(), 1u);
}

TEST_F(WaitTest, AFenceWaitFlushesFirstWhenTheTargetIsTheNextFence) {
  ResetCursor(0);
  // Leaves a run of 64 bytes for the flush to submit.
  SetWord(kDevice + kDeviceRingCursorOffset, kRing + 64 - 4);
  // Target = issued: the flush produces fence 10, which completes at once.
  backend->completed_through = 1000;
  // Target 10 equals the issued word, so its fence does not exist yet and waiting without a flush
  // could never end. Producing it moves the issued word from 10 to 12, since fence numbers go up
  // by two.
  PPCContext ctx = Context(kDevice, 10, 1);
  Call(kGuestFenceWait, ctx);
  EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 12u) << "the flush produced the fence";
  EXPECT_EQ(Word(kFenceBlock), 10u) << "and the wait saw it complete";
  EXPECT_TRUE(ThisThreadFenceTable().empty());
  EXPECT_EQ(Seen::guest_calls, 0);
}

TEST_F(WaitTest, AFenceWaitReturnsAtOnceWhileTheSubmissionIsHeldOrTheTargetDone) {
  struct Case {
    std::uint32_t target, hold;
  };
  // Target 10 would flush as in the test above, but the hold prevents it. Targets 6 and 4 are
  // already completed and 0 is never pending. An issued word still at 10 shows that no flush ran.
  for (const Case& c : {Case{10, 1}, Case{6, 0}, Case{4, 0}, Case{0, 0}}) {
    SetWord(kDevice + kDeviceHoldOffset, c.hold);
    PPCContext ctx = Context(kDevice, c.target, 1);
    ctx = Call(kGuestFenceWait, ctx);
    EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 10u) << c.target;
    EXPECT_TRUE(ThisThreadFenceTable().empty()) << c.target;
    EXPECT_EQ(ctx.r3.u32, kDevice) << c.target;
  }
}

TEST_F(WaitTest, TheProbeLogsAndAFailedValidationDisablesIt) {
  test::LogCapture log;
  FLAGS_qel_native_shader_bridge_storage_() = true;
  FLAGS_qel_native_fence_probe_storage_() = true;
  FLAGS_qel_native_validate_wait_storage_() = true;
  ProbeNativeFenceWait(base(), kDevice, 0);
  EXPECT_TRUE(log.Contains("Native fence wait probe: device=0x82100000, target=0, issued=10, guest_completed=6, "
                           "guest_pending=false, native_known=false"))
      << log.Text();
  // The guest words make 8 look pending, but no fence 8 was pushed to the native queue, so
  // validation fails and turns the probe off for this device.
  ProbeNativeFenceWait(base(), kDevice, 8);  // never submitted
  EXPECT_TRUE(log.Contains("Native fence wait probe disabled for device 0x82100000: native wait validation target was "
                           "not submitted"))
      << log.Text();
  ProbeNativeFenceWait(base(), kDevice, 8);
  // Three calls but a count of 2: the third returned before it was counted.
  EXPECT_EQ(NativeFenceProbeCountsForTest().probe_waits, 2u) << "no probe after the disabling";
}

// Descriptor submission: the run's descriptor or fence and dispatch, and
// the 32-byte realign.
TEST_F(WaitTest, DescriptorSubmissionsCloseTheRunAndRealign) {
  constexpr std::uint32_t kListA = 0x82130000;
  constexpr std::uint32_t kListB = 0x82130100;
  constexpr std::uint32_t kOwner = 0x82110800;
  struct Case {
    const char* name;
    std::uint8_t list_mode, flags;
    std::uint32_t hold, length;
    std::uint32_t entry0, entry1, run_start_after;
  };
  const std::uint32_t s = kRing;
  // A list A entry is the address in 29 bits and then the length in words: 0x82120000 becomes
  // 0x02120000, and 64 bytes are 16 words. List B puts the words first, with 0x82000000 set, so
  // 100 bytes give 25 with that mark. An empty run writes no entry. The next run starts on a
  // 32-byte boundary: 100 rounds up to 128, 40 to 64, and 64 stays.
  const Case cases[] = {
      {"list A", kListAModeFlag, 0, 0, 64, s & 0x1FFFFFFF, 16, s + 64},
      {"list A short", kListAModeFlag, 0, 0, 0, 0, 0, s},
      {"list B", 0, 0, 1, 100, 25 | 0x82000000u, s & 0x1FFFFFFF, s + 128},
      {"list B short", 0, 0, 1, 0, 0, 0, s},
      {"run open", 0, kRunOpenFlag, 0, 40, 0, 0, s + 64},
  };
  // Each call moves the run start, the cursor and a list position, so every case writes them all
  // again and clears both entries. A leftover entry could otherwise pass for a new one.
  for (const Case& c : cases) {
    SetWord(kDevice + kDeviceRunStartOffset, s);
    SetWord(kDevice + kDeviceRingCursorOffset, s + c.length - 4);
    *Host(kDevice + kDeviceListModeOffset) = c.list_mode;
    *Host(kDevice + kDeviceFlagsOffset) = c.flags;
    SetWord(kDevice + kDeviceHoldOffset, c.hold);
    SetWord(kDevice + kDeviceListAOwnerOffset, kOwner);
    SetWord(kDevice + kDeviceListAPositionOffset, kListA);
    SetWord(kDevice + kDeviceListAEndOffset, kListA + 0x100);
    SetWord(kDevice + kDeviceListBPositionOffset, kListB);
    SetWord(kDevice + kDeviceListBEndOffset, kListB + 0x100);
    SetWord(kListA, 0);
    SetWord(kListA + 4, 0);
    SetWord(kListB, 0);
    SetWord(kListB + 4, 0);
    Call(kGuestDescriptorSubmission, Context(kDevice));
    const std::uint32_t list = c.list_mode != 0 ? kListA : kListB;
    EXPECT_EQ(Word(list), c.entry0) << c.name;
    EXPECT_EQ(Word(list + 4), c.entry1) << c.name;
    EXPECT_EQ(Word(kDevice + kDeviceRunStartOffset), c.run_start_after) << c.name;
    EXPECT_EQ(Word(kDevice + kDeviceRingCursorOffset), c.run_start_after - 4) << c.name;
    const std::uint32_t position = c.list_mode != 0 ? kDeviceListAPositionOffset : kDeviceListBPositionOffset;
    // The position moves on by one 8-byte entry only when an entry was written.
    EXPECT_EQ(Word(kDevice + position), c.entry0 != 0 ? list + 8 : list) << c.name;
  }
  EXPECT_EQ(Seen::guest_calls, 0);
}

TEST_F(WaitTest, ADispatchedRunOf64BytesIsFencedAndRealignedTo128) {
  ResetCursor(0);
  SetWord(kDevice + kDeviceRunStartOffset, kRing);
  SetWord(kDevice + kDeviceRingCursorOffset, kRing + 64 - 4);
  SetWord(kDevice + kDeviceSubmitCallbackOffset, kSubmitCallback);
  PPCContext range{};
  // The callback runs for more than the range, so r3 == 1 picks the call that carries the address
  // and word count.
  Seen::on_callback = [&](PPCContext& ctx) {
    if (ctx.r3.u32 == 1) range = ctx;
  };
  Call(kGuestDescriptorSubmission, Context(kDevice));
  EXPECT_EQ(range.r4.u32, ObserverRangeAddress(kRing & 0x1FFFFFFF));
  // 64 + 40 = 104 bytes, which is 26 words. Rounded up to 32 bytes this makes 128, the new run
  // start, with the cursor one word below it.
  EXPECT_EQ(range.r5.u32, 26u) << "64 bytes and the 40-byte fence";
  EXPECT_EQ(Word(kDevice + kDeviceIssuedSequenceOffset), 12u);
  EXPECT_EQ(Word(kDevice + kDeviceRunStartOffset), kRing + 128);
  EXPECT_EQ(Word(kDevice + kDeviceRingCursorOffset), kRing + 124);
  EXPECT_EQ(Queue().CountUnsubmitted(), 0u) << "the fence went with the dispatch";
}

TEST_F(WaitTest, AFlushKeepsTheCallersRegistersAndItsGuestCallsSeeItsIntegerOnes) {
  ResetCursor(0);
  SetWord(kDevice + kDeviceRunStartOffset, kRing);
  SetWord(kDevice + kDeviceRingCursorOffset, kRing + 64 - 4);
  SetWord(kDevice + kDeviceSubmitCallbackOffset, kSubmitCallback);
  PPCContext caller = Context(kDevice);
  // Fills r14 to r31, 18 registers, by indexing from r14, which relies on their lying side by side
  // in PPCContext. Distinct values would show a swap as well as a loss.
  for (int i = 0; i < 18; ++i) (&caller.r14)[i].u64 = 0x1400 + i;
  caller.r9.u64 = 0x99;
  caller.f[20].f64 = 2.5;
  caller.v[3].u32[1] = 0x33;
  caller.v[100].u32[2] = 0x100;
  caller.ctr = 0x82100010;
  PPCContext inner{};
  Seen::on_callback = [&](PPCContext& ctx) {
    // Leaves the other callback alone, so inner keeps the registers of the range call.
    if (ctx.r3.u32 != 1) return;
    inner = ctx;
    // What a callee leaves behind must not reach the flush's caller.
    ctx.r20.u64 = 0;
    ctx.r9.u64 = 0;
    ctx.f[20].f64 = 0;
    ctx.v[3].u32[1] = 0;
    ctx.v[100].u32[2] = 0;
  };
  const PPCContext before = caller;
  PPCContext after = Call(kGuestSubmissionFlush, caller);
  EXPECT_EQ(Seen::callbacks, 2);
  EXPECT_EQ(inner.r20.u64, before.r20.u64);
  EXPECT_EQ(inner.r13.u64, before.r13.u64);
  EXPECT_EQ(inner.f[20].f64, before.f[20].f64);
  EXPECT_EQ(after.r3.u32, kRing + 124);
  // r3 carries the new cursor and is the one register allowed to change. Putting the old value
  // back lets a single comparison cover the whole context.
  after.r3 = before.r3;
  EXPECT_EQ(std::memcmp(&after, &before, sizeof(PPCContext)), 0) << "only r3 changes";
  // A second flush on the same thread starts from its own caller's registers again.
  SetWord(kDevice + kDeviceRingCursorOffset, kRing + 128 + 64 - 4);
  PPCContext second = Context(kDevice);
  second.r20.u64 = 0x2020;
  Call(kGuestSubmissionFlush, second);
  // 0x2020 is this caller's value. The first caller's 0x1406, or the 0 that the hook wrote, would
  // mean that registers were carried over from the earlier flush.
  EXPECT_EQ(inner.r20.u64, 0x2020u);
}

TEST_F(WaitTest, ARealignPastTheRingEndHandsTheRingToTheGuestsWrap) {
  ResetCursor(0);
  SetWord(kDevice + kDeviceRingEndOffset, kRing + 0x60);
  *Host(kDevice + kDeviceFlagsOffset) = kRunOpenFlag;
  SetWord(kDevice + kDeviceRingCursorOffset, kRing + 0x64 - 4);
  Call(kGuestDescriptorSubmission, Context(kDevice));
  EXPECT_EQ(Seen::wraps, 1);
  EXPECT_EQ(Word(kDevice + kDeviceRunStartOffset), kRing);
  EXPECT_EQ(Word(kDevice + kDeviceRingCursorOffset), kRing + 0x60);
}

TEST_F(WaitTest, TheFinalFlushWaitsOnceAndThenWaitsFail) {
  ResetCursor(0);
  SetWord(kGuestFinalWaitEnable, 1);
  SetWord(kDevice + kDeviceRingCursorOffset, kRing + 64 - 4);
  // Markers up to serial 1000 count as complete as soon as they are made, so the final wait finds
  // fence 10 done.
  backend->completed_through = 1000;
  PPCContext ctx = Call(kGuestSubmissionFlush, Context(kDevice));
  EXPECT_EQ(Word(kFenceBlock), 10u);
  EXPECT_EQ(*Host(kDevice + kDeviceFlagsOffset) & kDeviceFinalWaitFlag, kDeviceFinalWaitFlag);
  EXPECT_EQ(ctx.r3.u32, kRing + 124);
  EXPECT_EQ(Seen::saves, 1) << "the cache collection's frame";
  Begin(kRecord);
  // The clock stands still, so this failure comes from the flag that the flush left on the device.
  EXPECT_EQ(ErrorOf([&] { Step(kRecord); }), "native wait encountered device failure");
  SetWord(kGuestFinalWaitEnable, 0);
}

TEST_F(WaitTest, ACacheCollectionWithPacketWordsStopsTheFlushBeforeTheSubmission) {
  // Copy B reserves through the guest and reports 0 words; copy A keeps r4.
  struct Case {
    std::uint32_t caller;
    std::uint32_t reserve;
    std::uint32_t address_after;
  };
  // Anything other than the empty value gives the collection a tracked range to work on.
  SetU64(kDevice + kDeviceTrackedRangeOffset, 0x10);
  // r4 and r5 point to the words that receive the address and the word count. The flush caller
  // leaves the address word at 0x1111. The worker caller stores the reserved address in physical
  // form, so 0xE0001000 becomes 0x2000, but leaves the word alone when the reservation answers 0.
  // The count becomes 0 in each case.
  for (const Case& c : {Case{kCacheRangesFlushCaller, 0, 0x1111}, Case{kCacheRangesWorkerCaller, 0xE0001000, 0x2000},
                        Case{kCacheRangesWorkerCaller, 0, 0x1111}}) {
    Seen::Reset();
    // Set after the reset, which puts the answer back to 0.
    Seen::reserve_answer = c.reserve;
    SetWord(kRing + 0x800, 0x1111);
    SetWord(kRing + 0x804, 0x2222);
    PPCContext ctx = Context(kDevice, kRing + 0x800, kRing + 0x804);
    ctx.lr = c.caller;
    ctx = Call(kGuestCacheRanges, ctx);
    EXPECT_EQ(Word(kRing + 0x800), c.address_after) << std::hex << c.caller << " " << c.reserve;
    EXPECT_EQ(Word(kRing + 0x804), 0u);
    EXPECT_EQ(ctx.r1.u64, test::kGuestStackTop);
    EXPECT_EQ(ctx.lr, c.caller);
    EXPECT_EQ(Seen::guest_calls, 0);
  }
  test::LogCapture log;
  PPCContext ctx = Context(kDevice, kRing + 0x800, kRing + 0x804);
  // An unlisted return address is logged, and the displaced guest routine then runs once.
  ctx.lr = 0x82100004;
  Call(kGuestCacheRanges, ctx);
  EXPECT_TRUE(log.Contains("Unsupported native cache-range caller=0x82100004; no Xbox packet fallback"));
  EXPECT_EQ(Seen::guest_calls, 1);
}

}  // namespace
}  // namespace qel::native::submission_test

namespace qel::native::submission_test {
namespace {

TEST_F(WaitTest, AGarbageDeviceGivesTheOverflowTextThroughTheBoundaryAndNoCrash) {
  // So near the top of the address space that adding a field offset of 0x1000 or more passes 32
  // bits.
  constexpr std::uint32_t kHighDevice = 0xFFFFF000;
  {
    const BridgeLock lock(BridgeInstance());
    // Gives this device a cursor record, so that a missing record is not what stops the routines.
    ResetSubmissionCursor(kHighDevice, kMask);
  }
  struct Case {
    const char* name;
    std::uint32_t address;
    std::uint32_t r4, r5;
    std::uint32_t lr;
  };
  // An lr of 0 keeps the one from Context. The cache-range case needs a listed caller, or it would
  // log the unsupported caller instead of the overflow.
  const Case cases[] = {
      {"ring write", kGuestRingWrite, 0, 4, 0},
      {"ranges", kGuestSubmitRanges, 0, 0, 0},
      {"dispatch", kGuestDispatchRange, 0, 0x00120000, 0},
      {"cache ranges", kGuestCacheRanges, kRing, kRing + 4, kCacheRangesFlushCaller},
      {"descriptor", kGuestDescriptorSubmission, 0, 0, 0},
      {"flush", kGuestSubmissionFlush, 0, 0, 0},
      {"fence wait", kGuestFenceWait, 5, 1, 0},
      {"drain wait", kGuestRingDrainWait, 0x100, 0x40, 0},
      {"position wait", kGuestRingPositionWait, 0x100, 1, 0},
  };
  for (const Case& c : cases) {
    test::LogCapture log;
    // Clears the stopped state that a failed case can leave behind, so the next case reaches its
    // override too.
    ResetNativeOverridesStoppedForTest();
    PPCContext ctx = Context(kHighDevice, c.r4, c.r5);
    if (c.lr != 0) ctx.lr = c.lr;
    // The call returns normally: the boundary turns the exception into a log line, which is where
    // the text is looked for.
    Call(c.address, ctx);
    EXPECT_TRUE(log.Contains("guest shader reference overflow")) << c.name << ": " << log.Text();
  }
  ResetNativeOverridesStoppedForTest();
}

}  // namespace
}  // namespace qel::native::submission_test
