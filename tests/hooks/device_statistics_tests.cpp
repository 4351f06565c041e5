#include <gtest/gtest.h>

#include <string>

#include "hooks/fence_test_fixture.h"
#include "native_graphics/hooks/fences/native_device_statistics.h"
#include "native_graphics/hooks/fences/native_fence_records.h"
#include "test_support/log_capture.h"

namespace qel::native::fence_test {
namespace {

// Guest words that lead to the monitor record: 0x8200071C holds the
// address of a variable that holds the record's address.
constexpr std::uint32_t kMonitorVariable = 0x82001900;
// The record's first word is the callback and the word at offset 4 is the tail routine.
constexpr std::uint32_t kMonitorRecord = 0x82001910;
// The start-up record is reached through the same two steps, and its fallback callback is at
// offset 0x18.
constexpr std::uint32_t kStartupVariable = 0x82001920;
constexpr std::uint32_t kStartupRecord = 0x82001940;

using DeviceStatisticsTest = FenceHooksTest;

TEST_F(DeviceStatisticsTest, TheFirstFlipLeavesTheTicksBetweenFlipsAndTheNextSetsThem) {
  // A marker value: the first flip has no earlier tick to subtract, so it must leave this word
  // alone.
  SetWord(kDevice + kDeviceFlipTicksOffset, 0xAAAA);
  // Wider than 32 bits on purpose, to show the split into a low word of 0x50 and a high word of 1.
  Ticks::next = 0x100000050;
  const PPCContext caller = Context(kPcrA, kDevice);
  const PPCContext after = Call(kGuestStatisticsFlip, caller);
  EXPECT_EQ(Word(kDevice + kDeviceFlipCountOffset), 1u);
  EXPECT_EQ(Word(kDevice + kDeviceFlipTicksOffset), 0xAAAAu);
  EXPECT_EQ(Word(kDevice + kDeviceFlipTickLowOffset), 0x50u);
  EXPECT_EQ(Word(kDevice + kDeviceFlipTickHighOffset), 1u);
  // The guest's frame: the helpers ran, and r1 and LR are the caller's.
  EXPECT_EQ(Seen::saves.load(), 1);
  EXPECT_EQ(Seen::restores.load(), 1);
  // Zero here means the native flip did the work without falling back to the guest's routine.
  EXPECT_EQ(Seen::flips.load(), 0);
  EXPECT_EQ(after.r1.u64, caller.r1.u64);
  EXPECT_EQ(after.lr, caller.lr);

  // 0x100001050 - 0x100000050 gives the 0x1000 ticks expected below.
  Ticks::next = 0x100001050;
  Call(kGuestStatisticsFlip, caller);
  EXPECT_EQ(Word(kDevice + kDeviceFlipCountOffset), 2u);
  EXPECT_EQ(Word(kDevice + kDeviceFlipTicksOffset), 0x1000u);
}

TEST_F(DeviceStatisticsTest, AFlipPublishesTheBusyTicksAndStartsTheNextPeriodAtZero) {
  // The counter has 64 bits but its published word has 32, so 0x100000005 is published as 5.
  SetWord64(kDevice + kDeviceBusyTicksOffset, 0x100000005);
  SetWord64(kDevice + kDeviceBusyTicksKind3Offset, 7);
  Call(kGuestStatisticsFlip, Context(kPcrA, kDevice));
  EXPECT_EQ(Word(kDevice + kDevicePublishedBusyOffset), 5u);
  EXPECT_EQ(Word(kDevice + kDevicePublishedBusyKind3Offset), 7u);
  EXPECT_EQ(Word64(kDevice + kDeviceBusyTicksOffset), 0u);
  EXPECT_EQ(Word64(kDevice + kDeviceBusyTicksKind3Offset), 0u);

  // A record closed after the flip counts towards the next period.
  Ticks::next = 100;
  Call(kGuestFenceRecordBegin, Context(kPcrA, kRecord, kDevice, 3));
  Ticks::next = 130;
  Call(kGuestFenceRecordEnd, Context(kPcrA, kRecord));
  Call(kGuestStatisticsFlip, Context(kPcrA, kDevice));
  // The record ran from tick 100 to 130 as kind 3, so 30 goes to that kind's word alone. The other
  // word falls from 5 to 0, which shows that publishing overwrites and does not add up.
  EXPECT_EQ(Word(kDevice + kDevicePublishedBusyKind3Offset), 30u);
  EXPECT_EQ(Word(kDevice + kDevicePublishedBusyOffset), 0u);
}

TEST_F(DeviceStatisticsTest, TheMonitorModeChoosesTheNativeNotificationOrTheGuests) {
  SetWord(kGuestMonitorRecordPointer, kMonitorVariable);
  SetWord(kMonitorVariable, kMonitorRecord);
  SetWord(kMonitorRecord, kMonitorCallback);
  SetWord(kDevice + kDeviceFlipCountOffset, 41);
  struct Case {
    std::uint32_t mode;
    bool native;
  };
  // Modes 11, 12 and 17 go to the guest's routine; 10 and 18, just outside that range, stay
  // native.
  for (const Case c : {Case{10, true}, Case{11, false}, Case{12, false}, Case{17, false}, Case{18, true}}) {
    Seen::Reset();
    SetWord(kGuestMonitorMode, c.mode);
    PPCContext caller = Context(kPcrA, kDevice);
    // A marker to tell the caller's r30 from the device address that the callback sees there.
    caller.r30.u64 = 0x3030;
    const PPCContext after = Call(kGuestMonitorNotification, caller);
    EXPECT_EQ(Seen::monitor_callbacks.load(), c.native ? 1 : 0) << c.mode;
    EXPECT_EQ(Seen::monitors.load(), c.native ? 0 : 1) << c.mode;
    // The guest's routine leaves no callback context to inspect.
    if (!c.native) continue;
    const PPCContext& seen = Seen::monitor_context;
    EXPECT_EQ(seen.r3.u64, 46u);
    EXPECT_EQ(seen.r4.u64, 41u);
    EXPECT_EQ(seen.r30.u64, kDevice);
    // Addresses with the top bit set appear sign-extended to 64 bits, as PowerPC's
    // load-immediate-shifted produces them; a zero-extended value would differ from the guest's
    // registers.
    EXPECT_EQ(seen.r27.u64, 0xFFFFFFFF82000000u);
    EXPECT_EQ(seen.r28.u64, 0xFFFFFFFF82000000u);
    EXPECT_EQ(seen.r29.u64, 0xFFFFFFFF82578BF8u);
    // The callback runs on a frame 128 bytes below the caller's, and r1 is back at the caller's
    // value afterwards.
    EXPECT_EQ(seen.r1.u64, caller.r1.u64 - 128);
    EXPECT_EQ(seen.lr, kMonitorCallbackReturnAddress);
    EXPECT_EQ(seen.ctr, kMonitorCallback);
    EXPECT_EQ(seen.indirect_call_target, kMonitorCallback);
    EXPECT_EQ(after.r3.u64, 0x77u);
    EXPECT_EQ(after.r30.u64, 0x3030u) << "only r3 comes back";
    EXPECT_EQ(after.r1.u64, caller.r1.u64);
  }
}

TEST_F(DeviceStatisticsTest, TheMonitorCallbackComesFromTheRecordOrTheStartupFallback) {
  SetWord(kGuestStartupRecordPointer, kStartupVariable);
  SetWord(kStartupVariable, kStartupRecord);
  SetWord(kStartupRecord + 0x18, kMonitorCallback);
  // No monitor record: the start-up record's fallback callback.
  Call(kGuestMonitorNotification, Context(kPcrA, kDevice));
  EXPECT_EQ(Seen::monitor_callbacks.load(), 1);
  // A monitor record with a zero callback word ends the notification.
  SetWord(kGuestMonitorRecordPointer, kMonitorVariable);
  SetWord(kMonitorVariable, kMonitorRecord);
  // A record that exists but has no callback does not fall back to the start-up record, although
  // that is still set up. The count therefore stays at 1.
  SetWord(kMonitorRecord, 0);
  Call(kGuestMonitorNotification, Context(kPcrA, kDevice));
  EXPECT_EQ(Seen::monitor_callbacks.load(), 1);
  EXPECT_EQ(Seen::monitors.load(), 0);
}

TEST_F(DeviceStatisticsTest, TheFlipCallsTheMonitorThenTheMonitorRecordsTail) {
  SetWord(kGuestMonitorRecordPointer, kMonitorVariable);
  SetWord(kMonitorVariable, kMonitorRecord);
  SetWord(kMonitorRecord, kMonitorCallback);
  SetWord(kMonitorRecord + 4, kMonitorTail);
  Call(kGuestStatisticsFlip, Context(kPcrA, kDevice));
  EXPECT_EQ(Seen::monitor_callbacks.load(), 1);
  // The count starts at 0, so a 1 here proves it was raised before the notification.
  EXPECT_EQ(Seen::monitor_context.r4.u64, 1u) << "the monitor sees the new flip count";
  EXPECT_EQ(Seen::tails.load(), 1);
}

TEST_F(DeviceStatisticsTest, TheRunningQueueSubmitsTheNextEntryUnlessTheGuestHasNotConsumedIt) {
  struct Case {
    std::uint32_t produced;
    std::uint32_t consumed;
    std::uint8_t flags;
    int submits;
    int kicks;
    std::uint32_t produced_after;
  };
  // Produced 3 wraps to 0. With consumed also 0 that entry is still in use, so nothing is
  // submitted; with consumed 1 it is submitted and produced becomes 0. In the last case produced
  // goes from 1 to 2, and the set flag goes with no kick.
  const Case cases[] = {
      {3, 0, 0, 0, 1, 3},
      {3, 1, 0, 1, 1, 0},
      {1, 0, 1, 1, 0, 2},
  };
  for (const Case& c : cases) {
    Seen::Reset();
    // State 2 is the running queue; the three cases differ in the words written after it.
    SetWord(kDevice + kDeviceQueueStateOffset, 2);
    SetWord(kDevice + kDeviceQueueProducedOffset, c.produced);
    SetWord(kDevice + kDeviceQueueConsumedOffset, c.consumed);
    *PPCHostAddress(base(), kDevice + kDeviceFlagsByteOffset) = c.flags;
    Call(kGuestStatisticsFlip, Context(kPcrA, kDevice));
    EXPECT_EQ(Seen::submits.load(), c.submits) << c.produced;
    EXPECT_EQ(Seen::kicks.load(), c.kicks) << c.produced;
    EXPECT_EQ(Word(kDevice + kDeviceQueueProducedOffset), c.produced_after) << c.produced;
  }
}

// The first case is one byte short of the monitor's 128-byte frame. In the second, an offset added
// to 0xFFFFFFF0 passes the end of the 32-bit address space.
TEST_F(DeviceStatisticsTest, BadInputGivesItsTextAndNeverLeavesTheOverride) {
  SetWord(kGuestMonitorRecordPointer, kMonitorVariable);
  SetWord(kMonitorVariable, kMonitorRecord);
  SetWord(kMonitorRecord, kMonitorCallback);
  struct Case {
    const char* name;
    std::uint32_t device;
    std::uint64_t r1;
    const char* error;
  };
  const Case cases[] = {
      {"stack below the monitor's frame", kDevice, 127, "invalid native monitor callback stack"},
      {"device at the top of the address space", 0xFFFFFFF0, kStackTop - 0x400, "guest shader reference overflow"},
  };
  for (const Case& c : cases) {
    // Keeps a stop caused by the previous case's error from carrying over into this one.
    ResetNativeOverridesStoppedForTest();
    Seen::Reset();
    qel::test::LogCapture log;
    PPCContext ctx = Context(kPcrA, c.device);
    ctx.r1.u64 = c.r1;
    // The direct call lets the error out. The call through the override must catch the same error,
    // log it and run the guest's routine, which accounts for the single count below.
    EXPECT_EQ(ErrorOf([&] { NotifyNativeMonitor(ctx, base()); }), c.error) << c.name;
    EXPECT_NO_THROW(Call(kGuestMonitorNotification, ctx)) << c.name;
    EXPECT_TRUE(log.Contains(c.error)) << c.name << log.Text();
    EXPECT_EQ(Seen::monitors.load(), 1) << "nothing visible happened: the guest's own routine took over";
  }
}

}  // namespace
}  // namespace qel::native::fence_test
