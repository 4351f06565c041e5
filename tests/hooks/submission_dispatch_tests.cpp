/*
 * Tests the way commands reach the ring: the cursor arithmetic, the table with one cursor per
 * device, and the guest calls that write to the ring, submit ranges and dispatch them. A dispatch
 * appends its range to the pending list under a guest spin lock while the worker is busy, and
 * otherwise submits it, which moves the host's cursor and stores it in the device's write index.
 * The cursor has to be reset first, or the call falls back to the guest's routine. Table and
 * counters are shared between cases, so several tests clear them in their loops.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hooks/submission_test_fixture.h"
#include "kuv/byte_order.h"
#include "test_support/log_capture.h"

namespace qel::native::submission_test {
namespace {

constexpr std::uint32_t kRanges = 0x82110400;

// Stepping one word at a time is the definition the closed form must match, masks with gaps
// included: 0x7FF + 1 is 0x800, which shares no bit with 0x13FF, so the cursor becomes 0.
TEST(NativeRingCursor, TheClosedFormIsTheStepwiseAdvance) {
  struct Case {
    std::uint32_t cursor, mask, count, expected;
  };
  for (const Case& c : {Case{0x3FF, 0x3FF, 2, 0x001}, Case{10, 0xFFFFFFFF, 5, 15}, Case{0x123, 0x3FF, 0, 0x123},
                        Case{0x3FE, 0x3FF, 3, 0x001}, Case{5, 0xFF, 0x1000, 5}, Case{0x10, 0x3F0, 7, 0x10},
                        Case{0x7FF, 0x13FF, 1, 0x000}, Case{0x13FF, 0x13FF, 2, 0x1001}, Case{0xFFFFFFFE, 0xFFFFFFFF, 3, 1}}) {
    std::uint32_t stepped = c.cursor;
    for (std::uint32_t i = 0; i < c.count; ++i) stepped = (stepped + 1) & c.mask;
    if (c.count == 0) stepped = c.cursor;
    EXPECT_EQ(AdvanceRingCursor(c.cursor, c.mask, c.count), stepped) << std::hex << c.cursor << " " << c.mask;
    EXPECT_EQ(AdvanceRingCursor(c.cursor, c.mask, c.count), c.expected) << std::hex << c.cursor << " " << c.mask;
  }
  // A range takes three ring words: 0x3FE + 3 is 0x401, masked to 0x001.
  EXPECT_EQ(AdvanceRingCursorByRange(0x3FE, 0x3FF), 0x001u);
}

TEST(NativeSubmissionCursorTable, GenerationsIdentifyRingLifetimes) {
  const BridgeLock lock(BridgeInstance());
  ResetSubmissionCursorsForTest();
  EXPECT_EQ(ErrorOf([] { RequireSubmissionCursor(kDevice); }), "native submission cursor is not initialized");
  ResetSubmissionCursor(kDevice, 0xFF);
  const NativeSubmissionCursor first = RequireSubmissionCursor(kDevice);
  EXPECT_EQ(first.mask, 0xFFu);
  EXPECT_EQ(first.generation, 1u);
  CheckSubmissionCursorUnchanged(kDevice, first);
  // Same mask, same start: only the generation tells the new record from the first, and a
  // submission under way relies on it.
  ResetSubmissionCursor(kDevice, 0xFF);
  EXPECT_EQ(ErrorOf([&] { CheckSubmissionCursorUnchanged(kDevice, first); }),
            "native submission cursor reset during submission");
  // Devices in turn, a retired one, and a table emptied between finds.
  constexpr std::uint32_t kOther = kDevice + 0x10000;
  ResetSubmissionCursor(kOther, 0x3FF);
  StoreSubmissionCursor(kDevice, 5);
  StoreSubmissionCursor(kOther, 7);
  EXPECT_EQ(RequireSubmissionCursor(kDevice).cursor, 5u);
  EXPECT_EQ(RequireSubmissionCursor(kOther).cursor, 7u);
  RetireSubmissionCursor(kOther);
  EXPECT_EQ(ErrorOf([] { RequireSubmissionCursor(kOther); }), "native submission cursor is not initialized");
  EXPECT_EQ(ErrorOf([] { StoreSubmissionCursor(kOther, 1); }), "native submission cursor is not initialized");
  EXPECT_EQ(RequireSubmissionCursor(kDevice).cursor, 5u);
  // A lookup right before the table is emptied, so an answer remembered from it would be caught.
  RequireSubmissionCursor(kDevice);
  ResetSubmissionCursorsForTest();
  EXPECT_EQ(ErrorOf([] { RequireSubmissionCursor(kDevice); }), "native submission cursor is not initialized");
  // Starts the generation counter at its maximum. The next reset must fail, as a wrapped counter
  // could repeat a generation some submission still holds.
  ResetSubmissionCursorsForTest(~std::uint64_t{0});
  EXPECT_EQ(ErrorOf([] { ResetSubmissionCursor(kDevice, 1); }), "native cursor generation exhausted");
  ResetSubmissionCursorsForTest();
}

TEST_F(SubmissionTest, RingWritesMoveTheCursorWithoutReadingTheWords) {
  struct Case {
    std::uint32_t cursor, mask, count, cursor_after, r3;
  };
  for (const Case& c : {Case{0x3FF, 0x3FF, 2, 0x001, 0x001}, Case{10, 0xFFFFFFFF, 5, 15, 15},
                        Case{0x2F0, 0x3FF, 0, 0x2F0, 0x2F0}}) {
    ResetCursor(c.cursor, c.mask);
    PPCContext ctx = Context(kDevice, 0xFFFFFFF0, c.count);  // the words' address is never read
    ctx = Call(kGuestRingWrite, ctx);
    EXPECT_EQ(ctx.r3.u32, c.r3) << c.cursor;
    EXPECT_EQ(HostCursor(), c.cursor_after);
    EXPECT_EQ(Word(kDevice + kDeviceRingWriteIndexOffset), c.cursor_after);
  }
  EXPECT_EQ(Seen::guest_calls, 0) << "no guest ring copy";
}

TEST_F(SubmissionTest, ARingWriteOnADeviceNeverResetTakesTheGuestPath) {
  test::LogCapture log;
  Call(kGuestRingWrite, Context(kDevice, 0, 4));
  EXPECT_EQ(Seen::guest_calls, 1);
  EXPECT_TRUE(log.Contains("native submission cursor is not initialized")) << log.Text();
}

TEST_F(SubmissionTest, OneRangeWrapsTheCursorFrom3FETo001AndIsSubmittedBehindTheSceneFrame) {
  ResetCursor(0x3FE);
  SetWord(kDevice + kDeviceObserverOffset, kObserver);
  SetWord(kDevice + kDeviceSubmitCallbackOffset, kSubmitCallback);
  SetRanges(kRanges, {{16, 0x00120000}});
  // 16 words reach from 0x00120000 to 0x0012003F, so this fence starts inside the range and goes
  // out with it.
  Queue().CaptureFence(0x00120010, 40, 4, 0);
  PPCContext ctx = Context(kDevice, kRanges, 1);
  Call(kGuestSubmitRanges, ctx);
  EXPECT_EQ(HostCursor(), 0x001u);
  EXPECT_EQ(Word(kDevice + kDeviceRingWriteIndexOffset), 0x001u);
  EXPECT_EQ(Seen::observer_ranges, 1);
  EXPECT_EQ(Seen::last_range.r3.u32, kObserver);
  // Wraps in 32 bits to 0xC0120000.
  EXPECT_EQ(Seen::last_range.r4.u32, 0x00120000u - 0x40000000u);
  EXPECT_EQ(Seen::last_range.r5.u32, 16u);
  EXPECT_EQ(Seen::last_range.r6.u32, 1u);
  EXPECT_EQ(Seen::observer_ends, 1);
  // One callback for the range and one to close the submission; the last carries the new cursor in
  // r5.
  EXPECT_EQ(Seen::callbacks, 2);
  EXPECT_EQ(Seen::last_callback.r3.u32, 2u);
  EXPECT_EQ(Seen::last_callback.r5.u32, 0x001u);
  EXPECT_EQ(Seen::last_callback.lr, 0x8213C5E4u);
  EXPECT_EQ(Seen::guest_calls, 0);
  EXPECT_EQ(Queue().CountUnsubmitted(), 0u) << "the fence inside the range is submitted";
}

TEST_F(SubmissionTest, SubmissionsFollowTheModeAndTheRanges) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::initializer_list<NativeSignalRange> ranges;
    std::uint32_t cursor_after;
    int observer_ranges, observer_ends, callbacks;
  };
  // Each range moves the cursor by 3, even the one of 0 words: 0x100 + 2 * 3 is 0x106. Callbacks
  // number one more than the ranges. Observer-only mode leaves the cursor alone, makes no callback
  // and ends twice for its two ranges.
  const Case cases[] = {
      {"no ranges", 0, {}, 0x100, 0, 1, 1},
      {"two ranges", 0, {{4, 0x00120000}, {0, 0x82120000}}, 0x106, 2, 1, 3},
      {"observer only", kDeviceObserverOnlyFlag, {{4, 0x00120000}, {8, 0x00120040}}, 0x100, 2, 2, 0},
  };
  for (const Case& c : cases) {
    Seen::Reset();
    ResetCursor(0x100);
    SetWord(kDevice + kDeviceRingWriteIndexOffset, 0x100);
    *Host(kDevice + kDeviceModeFlagsOffset) = c.mode;
    SetWord(kDevice + kDeviceObserverOffset, kObserver);
    SetWord(kDevice + kDeviceSubmitCallbackOffset, kSubmitCallback);
    SetRanges(kRanges, c.ranges);
    Call(kGuestSubmitRanges, Context(kDevice, kRanges, static_cast<std::uint32_t>(c.ranges.size())));
    EXPECT_EQ(HostCursor(), c.cursor_after) << c.name;
    EXPECT_EQ(Word(kDevice + kDeviceRingWriteIndexOffset), c.cursor_after) << c.name;
    EXPECT_EQ(Seen::observer_ranges, c.observer_ranges) << c.name;
    EXPECT_EQ(Seen::observer_ends, c.observer_ends) << c.name;
    EXPECT_EQ(Seen::callbacks, c.callbacks) << c.name;
    EXPECT_EQ(Seen::guest_calls, 0) << c.name;
  }
  EXPECT_EQ(Seen::last_range.r4.u32, 0x00120040u - 0x40000000u);
  // The amount taken off depends on the address: 0x41000000 here, giving 0x41120000, but
  // 0x40000000 for 0x00120000.
  EXPECT_EQ(ObserverRangeAddress(0x82120000), 0x82120000u - 0x41000000u);
}

TEST_F(SubmissionTest, BadRangesAndCursorsGiveTheirTextsAndTheGuestPath) {
  struct Case {
    const char* name;
    std::uint32_t words;
    std::uint32_t count;
    bool reset;
    const char* text;
  };
  // Both products just reach 2^32: 0x40000000 words of 4 bytes, 0x20000000 descriptors of 8 bytes.
  for (const Case& c : {Case{"words", 0x40000000, 1, true, "native signal submission range overflow"},
                        Case{"count", 1, 0x20000000, true, "native signal descriptor count overflow"},
                        Case{"never reset", 1, 1, false, "native submission cursor is not initialized"}}) {
    test::LogCapture log;
    Seen::Reset();
    {
      const BridgeLock lock(BridgeInstance());
      // Otherwise the never-reset case would find the record of the case before it.
      ResetSubmissionCursorsForTest();
    }
    if (c.reset) ResetCursor(7);
    SetRanges(kRanges, {{c.words, 0x00120000}});
    Call(kGuestSubmitRanges, Context(kDevice, kRanges, c.count));
    EXPECT_EQ(Seen::guest_calls, 1) << c.name;
    EXPECT_TRUE(log.Contains(c.text)) << c.name << ": " << log.Text();
    if (c.reset) {
      EXPECT_EQ(HostCursor(), 7u) << c.name;
    }
  }
}

TEST_F(SubmissionTest, AResetDuringTheCallbackIsRefusedAndNothingIsStored) {
  test::LogCapture log;
  ResetCursor(0x10);
  SetWord(kDevice + kDeviceRingWriteIndexOffset, 0x10);
  SetWord(kDevice + kDeviceSubmitCallbackOffset, kSubmitCallback);
  // The cursor worked out before the callback belongs to the ring that this reset replaces.
  // Storing it would overwrite the new record, so the generation is checked again after the
  // callback.
  Seen::on_callback = [](PPCContext&) {
    const BridgeLock lock(BridgeInstance());
    ResetSubmissionCursor(kDevice, kMask);
  };
  SetRanges(kRanges, {{4, 0x00120000}});
  Queue().CaptureFence(0x00120000, 16, 4, 0);
  Call(kGuestSubmitRanges, Context(kDevice, kRanges, 1));
  EXPECT_TRUE(log.Contains("native submission cursor reset during submission")) << log.Text();
  EXPECT_EQ(Word(kDevice + kDeviceRingWriteIndexOffset), 0x10u);
  EXPECT_EQ(HostCursor(), 0u) << "the reset's record";
  EXPECT_EQ(Queue().CountUnsubmitted(), 1u) << "nothing submitted natively";
}

// The dispatch: r4 the direct result, r5 address, r6 words, r7 increment, r8 list.
PPCContext Dispatch(std::uint32_t increment, std::uint32_t caller = 0x8213CEF8) {
  PPCContext ctx = SubmissionTest::Context(kDevice, 0x4444, 0x00120000);
  ctx.r6.u64 = 8;
  ctx.r7.u64 = increment;
  ctx.r8.u64 = kDevice + kDeviceListBHeaderOffset;
  ctx.lr = caller;
  return ctx;
}

TEST_F(SubmissionTest, ADispatchGoesToThePendingListWhileTheWorkerIsBusy) {
  ResetCursor(0x20);
  SetWord(kDevice + kDeviceWorkerBusyCountOffset, 2);
  std::uint32_t lock_during_append = 0;
  // Samples the lock while the append runs; after the call it reads 0 whether it was taken or not.
  Seen::on_append = [&](PPCContext&) { lock_during_append = Word(kDevice + kDevicePendingLockOffset); };
  PPCContext ctx = Call(kGuestDispatchRange, Dispatch(1));
  EXPECT_EQ(ctx.r3.u32, 0xA11Eu) << "the append's result";
  EXPECT_EQ(Seen::appends, 1);
  EXPECT_EQ(Seen::last_append.r3.u32, kDevice + kDeviceListBHeaderOffset);
  EXPECT_EQ(Seen::last_append.r4.u32, 0x4444u);
  // The append takes words before address, the reverse of the dispatch.
  EXPECT_EQ(Seen::last_append.r5.u32, 8u);
  EXPECT_EQ(Seen::last_append.r6.u32, 0x00120000u);
  EXPECT_EQ(Seen::last_append.lr, 0x8213C8CCu);
  EXPECT_NE(lock_during_append, 0u) << "held during the append";
  EXPECT_EQ(Word(kDevice + kDevicePendingLockOffset), 0u) << "released after it";
  EXPECT_EQ(Word(kDevice + kDeviceWorkerBusyCountOffset), 3u);
  EXPECT_EQ(HostCursor(), 0x20u) << "nothing submitted";
  EXPECT_EQ(Seen::guest_calls, 0);
}

// With a busy count of 0 the same dispatch goes to the ring instead: 0x20 + 3 is 0x23, and r3 is
// the direct result passed in r4.
TEST_F(SubmissionTest, AnIdleWorkerGetsTheIncrementAndTheRangeIsSubmitted) {
  ResetCursor(0x20);
  PPCContext ctx = Call(kGuestDispatchRange, Dispatch(1));
  EXPECT_EQ(ctx.r3.u32, 0x4444u) << "the caller's r4";
  EXPECT_EQ(Word(kDevice + kDeviceWorkerBusyCountOffset), 1u);
  EXPECT_EQ(HostCursor(), 0x23u);
  EXPECT_EQ(Word(kDevice + kDevicePendingLockOffset), 0u);
  EXPECT_EQ(Seen::appends, 0);
}

TEST_F(SubmissionTest, AThrowDuringTheAppendReleasesTheGuestSpinLock) {
  ResetCursor(0x20);
  SetWord(kDevice + kDeviceWorkerBusyCountOffset, 2);
  Seen::on_append = [](PPCContext&) { throw std::runtime_error("append failed"); };
  Call(kGuestDispatchRange, Dispatch(1));
  EXPECT_EQ(Word(kDevice + kDevicePendingLockOffset), 0u) << "released on unwinding";
  // The increment follows the append, so a range that never reached the list is not counted.
  EXPECT_EQ(Word(kDevice + kDeviceWorkerBusyCountOffset), 2u);
  // Keeps overrides stopped by the throw from staying off in later tests.
  ResetNativeOverridesStoppedForTest();
}

TEST(NativeBusyWord, ConcurrentAddsAllCount) {
  // In guest byte order a plain add on a little-endian host would carry into the wrong byte, so
  // each add must swap, add and swap back as one atomic step. A lost update would leave the sum
  // below 5 + 4 * 50000.
  alignas(4) std::uint32_t word = kuv::ByteSwap(std::uint32_t{5});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) AddGuestU32Atomically(reinterpret_cast<std::uint8_t*>(&word), 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kuv::ByteSwap(word), 5u + 200000u);
}

TEST_F(SubmissionTest, TheDispatchAuditCountsEachCallerClass) {
  test::LogCapture log;
  FLAGS_qel_native_hook_timings_storage_() = true;
  ResetCursor(0);
  struct Case {
    std::uint32_t caller, increment, klass;
  };
  // In these cases the class is twice the caller's place plus the increment: 0x8214EDF8 at place 2
  // gives 2 * 2 + 1 = 5, and an address outside the four listed callers counts as place 4, hence
  // 9.
  for (const Case& c : {Case{0x8213CEF8, 0, 0}, Case{0x8213CEF8, 1, 1}, Case{0x8213CFD8, 0, 2},
                        Case{0x8214EDF8, 1, 5}, Case{0x8214EE44, 0, 6}, Case{0x82100000, 1, 9}}) {
    // The last increment would leave the worker busy and send the next dispatch to the pending
    // list.
    SetWord(kDevice + kDeviceWorkerBusyCountOffset, 0);
    Call(kGuestDispatchRange, Dispatch(c.increment, c.caller));
    EXPECT_EQ(NativeDispatchAuditCountForTest(c.klass), 1u) << c.klass;
  }
  EXPECT_TRUE(log.Contains("Native pending list audit: calls=1, caller=0x8213cef8, device=0x82100000, busy=0, "
                           "increment=0, words=8, list=0x821032c8, recording=0, mode=0x0"))
      << log.Text();
}

TEST_F(SubmissionTest, CaptureSubmitCompleteDeliverSetsTheEventsOfTheMask) {
  ResetCursor(0);
  const std::uint32_t command = kRing + 0x100;
  // The slot mask is the top byte: 0x2A is binary 101010, so slots 1, 3 and 5 get their event.
  PPCContext signal = Context(kDevice, command, 0x2A000000);
  signal.r6.u64 = kWorkerSignalCallback;
  signal.r7.u64 = 0x5150;
  EXPECT_EQ(Call(kSignalCommandAddress, signal).r3.u32, command + 100);
  PPCContext dispatch = Dispatch(0);
  dispatch.r5.u64 = command & 0x1FFFFFFF;
  // The command's 100 bytes are 25 words; the range goes one word past them.
  dispatch.r6.u64 = 100 / 4 + 1;
  Call(kGuestDispatchRange, dispatch);
  // Submitting alone must not deliver; that takes a completed backend and a later dispatch that
  // polls.
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 0u) << "submitted, not complete";
  backend->CompleteAll();
  Call(kGuestDispatchRange, Dispatch(0));  // its poll delivers
  EXPECT_EQ(Word(kDevice + kWorkerArgumentOffset), 0x5150u);
  for (std::uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
    EXPECT_EQ(Word(kDevice + kWorkerEventsOffset + kWorkerEventStride * slot + 4), (0x2Au >> slot) & 1u) << slot;
  }
}

}  // namespace
}  // namespace qel::native::submission_test
