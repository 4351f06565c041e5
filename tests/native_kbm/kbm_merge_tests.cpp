#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "native_kbm/kbm_test_world.h"
#include "test_support/log_capture.h"

namespace qel::kbm::test {
namespace {

using KbmMergeTest = KbmWorldTest;

// A row's setup changes guest memory before its keys are pressed. In the last row the pointer to
// the move record is 0, and the direction axis must still be written.
TEST_F(KbmMergeTest, KeysGiveTheirButtonsAndAxes) {
  const struct {
    const char* name;
    std::initializer_list<int> keys;
    std::function<void(KbmMergeTest&)> setup;
    std::function<void(KbmMergeTest&)> check;
  } cases[] = {
      {"W moves forward",
       {kKeyW},
       {},
       [](KbmMergeTest& t) {
         EXPECT_EQ(t.Axis(kDeviceMoveY), 1.0f);
         EXPECT_EQ(t.Axis(kDeviceDirectionY), 1.0f);
         // The device holds negated twins of these axes, and the merge must keep both in step.
         EXPECT_EQ(t.Axis(kDeviceMoveYNegated), -1.0f);
         EXPECT_EQ(t.Axis(kDeviceDirectionYNegated), -1.0f);
         EXPECT_EQ(t.Axis(kDeviceMoveX), kPadValue);
       }},
      {"A and D cancel",
       {kKeyA, kKeyD},
       {},
       [](KbmMergeTest& t) {
         // Opposite keys sum to zero, and a zero sum leaves the pad's value standing instead of
         // writing 0.
         EXPECT_EQ(t.Axis(kDeviceMoveX), kPadValue);
         EXPECT_EQ(t.Axis(kDeviceDirectionX), kPadValue);
       }},
      {"A strafes left",
       {kKeyA},
       {},
       [](KbmMergeTest& t) {
         EXPECT_EQ(t.Axis(kDeviceMoveX), -1.0f);
         EXPECT_EQ(t.Axis(kDeviceMoveXNegated), 1.0f);
       }},
      {"W and Up: the menu key wins the direction and presses up",
       {kKeyW, kKeyUp},
       {},
       [](KbmMergeTest& t) {
         EXPECT_EQ(t.Axis(kDeviceMoveY), 1.0f);
         // W and Up push the same way here, so the sum is not doubled; the next row but one shows
         // Up winning over S.
         EXPECT_EQ(t.Axis(kDeviceDirectionY), 1.0f);
         EXPECT_EQ(t.Button(kGuestButtonDpadUp), 1.0f);
         EXPECT_EQ(t.Button(kGuestButtonDpadDown), 0.0f);
       }},
      {"S and Up: menu up overrides the back direction",
       {kKeyS, kKeyUp},
       {},
       [](KbmMergeTest& t) {
         EXPECT_EQ(t.Axis(kDeviceMoveY), -1.0f);
         EXPECT_EQ(t.Axis(kDeviceDirectionY), 1.0f);
         EXPECT_EQ(t.Axis(kDeviceDirectionYNegated), -1.0f);
       }},
      {"jump without an options record: A and the left trigger",
       {kKeySpace},
       {},
       [](KbmMergeTest& t) {
         EXPECT_EQ(t.Button(kGuestButtonA), 1.0f);
         EXPECT_EQ(t.Axis(kDeviceLeftTrigger), 1.0f);
         EXPECT_EQ(t.Axis(kDeviceRightTrigger), kPadValue);
         // The difference axes are worked out from the triggers after the merge: 1 - 0.25 = 0.75
         // one way and -0.75 the other.
         EXPECT_EQ(t.Axis(kDeviceTriggerLeftMinusRight), 1.0f - kPadValue);
         EXPECT_EQ(t.Axis(kDeviceTriggerRightMinusLeft), kPadValue - 1.0f);
       }},
      {"jump assigned to X by the options record",
       {kKeySpace},
       [](KbmMergeTest& t) { t.PutOptions(7, 4, kPadX, 5); },
       [](KbmMergeTest& t) {
         EXPECT_EQ(t.Button(kGuestButtonA), 1.0f);
         // The assignment moves the second effect of jump from the left trigger to button 2, while
         // A is pressed in both cases.
         EXPECT_EQ(t.Button(2), 1.0f);
         EXPECT_EQ(t.Axis(kDeviceLeftTrigger), kPadValue);
       }},
      {"an assignment of 12 falls back to the default",
       {kKeySpace},
       [](KbmMergeTest& t) { t.PutOptions(7, 4, 12, 5); },
       [](KbmMergeTest& t) { EXPECT_EQ(t.Axis(kDeviceLeftTrigger), 1.0f); }},
      {"Return and Tab press Start and Back",
       {kKeyReturn, kKeyTab},
       {},
       [](KbmMergeTest& t) {
         EXPECT_EQ(t.Button(kGuestButtonStart), 1.0f);
         EXPECT_EQ(t.Button(kGuestButtonBack), 1.0f);
       }},
      {"a device of 12 buttons gets no Start or Back",
       {kKeyReturn, kKeyTab},
       [](KbmMergeTest& t) { t.PutDevice(12); },
       [](KbmMergeTest& t) {
         // The button array still points at all 14 records, so these reads are valid. Only the
         // device's count of 12 keeps the merge away from them.
         EXPECT_EQ(t.Button(kGuestButtonStart), 0.0f);
         EXPECT_EQ(t.Button(kGuestButtonBack), 0.0f);
       }},
      {"fire presses the right trigger, the others keep the pad's",
       {'X'},
       {},
       [](KbmMergeTest& t) {
         EXPECT_EQ(t.Axis(kDeviceRightTrigger), 1.0f);
         EXPECT_EQ(t.Axis(kDeviceLeftTrigger), kPadValue);
         EXPECT_EQ(t.Axis(kDeviceTriggerRightMinusLeft), 1.0f - kPadValue);
       }},
      {"a value record of 0 is skipped",
       {kKeyW},
       [](KbmMergeTest& t) { t.world.SetWord(kDevice + kDeviceMoveY, 0); },
       [](KbmMergeTest& t) { EXPECT_EQ(t.Axis(kDeviceDirectionY), 1.0f); }},
  };
  // The device and the options pointer are restored before the setup, since an earlier row may
  // have changed them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutDevice(kButtons);
    world.SetWord(kOptionsRecordPointer, 0);
    if (c.setup) c.setup(*this);
    ReleaseAll();
    Press(c.keys);
    Merge();
    // The guest's own routine must still run exactly once under the override.
    EXPECT_EQ(Stand::device_updates, 1);
    c.check(*this);
    Stand::Reset();
  }
}

// In these states the guest's routine still runs and the pad's values pass through untouched.
TEST_F(KbmMergeTest, NothingIsWrittenUnfocusedOffSkippedOrWhileTheMenuHolds) {
  const struct {
    const char* name;
    std::function<void(KbmMergeTest&)> setup;
  } cases[] = {
      {"unfocused", [](KbmMergeTest&) { SetFocus(false); }},
      {"qel_kbm off", [](KbmMergeTest&) { FLAGS_qel_kbm_storage_() = false; }},
      {"device skip word", [](KbmMergeTest& t) { t.world.SetWord(kDevice + kDeviceSkip, 1); }},
      {"menu open", [](KbmMergeTest&) { MenuInputGate::Instance().Hold(); }},
  };
  FLAGS_qel_manual_reload_storage_() = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Focus is given before the setup, so that the first row can take it away again.
    SetFocus(true);
    c.setup(*this);
    // Pressed after the setup, because losing focus lets go of the keys and an earlier press would
    // leave the merge nothing to hold back.
    Press({kKeyW, kKeySpace});
    AddMouseDelta(50.0f, 0.0f);
    Merge();
    EXPECT_EQ(Stand::device_updates, 1);
    EXPECT_EQ(Axis(kDeviceMoveY), kPadValue);
    EXPECT_EQ(Axis(kDeviceStickX), kPadValue);
    EXPECT_EQ(Button(kGuestButtonA), 0.0f);
    // This also opens the menu gate, turns qel_kbm on again and zeroes the update count, which the
    // next row expects to be 1.
    ResetKbm();
    PutDevice(kButtons);
    FLAGS_qel_manual_reload_storage_() = true;
  }
}

// A key that was down when the menu closed must not act in the game until it has been let go and
// pressed again.
TEST_F(KbmMergeTest, AKeyHeldThroughTheMenuCloseWaitsForItsRelease) {
  MenuInputGate& gate = MenuInputGate::Instance();
  gate.Hold();
  Press({kKeyW});
  gate.StartRelease(MenuInputGate::NowMilliseconds());
  Merge();
  EXPECT_EQ(Axis(kDeviceMoveY), kPadValue);
  SetKey(kKeyW, 0);
  // This merge polls with W up, so that the press after it counts as a new one.
  Merge();
  Press({kKeyW});
  Merge();
  EXPECT_EQ(Axis(kDeviceMoveY), 1.0f);

  // Held on: after 1.5 s the gate opens anyway.
  ReleaseAll();
  gate.Hold();
  Press({kKeyW});
  // The start is set back by one millisecond more than the limit, so the deadline has passed
  // without the test having to wait.
  gate.StartRelease(MenuInputGate::NowMilliseconds() - MenuInputGate::kReleaseMilliseconds - 1);
  Merge();
  EXPECT_EQ(Axis(kDeviceMoveY), 1.0f);
}

// One count of motion is worth 0.02 of stick at sensitivity 1: 10 counts give 0.2, and 25 at
// sensitivity 2 give 1.0. An axis without motion keeps the pad's value, and a sensitivity that is
// not finite leaves both axes alone.
TEST_F(KbmMergeTest, TheMouseDrivesTheRightStickScaledAndClamped) {
  const struct {
    float dx, dy;
    double sensitivity;
    bool invert;
    float stick_x, stick_y;
  } cases[] = {
      {100.0f, 0.0f, 1.0, false, 1.0f, kPadValue},  // 2.0 clamped
      {10.0f, 0.0f, 1.0, false, 0.2f, kPadValue},
      {0.0f, 25.0f, 2.0, false, kPadValue, -1.0f},  // down is negative
      {0.0f, 10.0f, 1.0, true, kPadValue, 0.2f},
      {-10.0f, 0.0f, 0.5, false, -0.1f, kPadValue},
      {10.0f, 10.0f, std::numeric_limits<double>::quiet_NaN(), false, kPadValue, kPadValue},
      {10.0f, 0.0f, std::numeric_limits<double>::infinity(), false, kPadValue, kPadValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " s=" << c.sensitivity);
    FLAGS_qel_kbm_sensitivity_storage_() = c.sensitivity;
    FLAGS_qel_kbm_invert_y_storage_() = c.invert;
    AddMouseDelta(c.dx, c.dy);
    // The merge uses up the motion, so nothing carries over: the second row gets 0.2 and not the
    // clamped 1.0 of the first.
    Merge();
    EXPECT_FLOAT_EQ(Axis(kDeviceStickX), c.stick_x);
    EXPECT_FLOAT_EQ(Axis(kDeviceStickY), c.stick_y);
    // An untouched negated record holds 0.25 like the others, not -0.25, so it is compared only
    // when the stick was written.
    if (c.stick_x != kPadValue) {
      EXPECT_FLOAT_EQ(Axis(kDeviceStickXNegated), -c.stick_x);
    }
  }
}

// With polls at 0 the aim has just claimed the mouse. For eight polls the motion is gathered as
// pending instead of moving the stick.
TEST_F(KbmMergeTest, AimClaimsTheMouseAndTheStickReturnsAfterEightPolls) {
  {
    // The lock ends with this block, before Merge runs and updates the same handoff.
    std::lock_guard lock(MergeMutex());
    Handoff().polls = 0;
  }
  for (int poll = 1; poll <= 8; ++poll) {
    AddMouseDelta(10.0f, 0.0f);
    Merge();
    EXPECT_EQ(Axis(kDeviceStickX), kPadValue) << poll;
  }
  {
    std::lock_guard lock(MergeMutex());
    // Eight polls of 10 counts each.
    EXPECT_EQ(Handoff().pending_x, 80.0f);
    EXPECT_TRUE(Handoff().pending);
  }
  AddMouseDelta(10.0f, 0.0f);
  Merge();
  // Only the ninth poll's own 10 counts reach the stick. The 80 pending ones are dropped; added
  // in, they would have driven it to the clamp.
  EXPECT_FLOAT_EQ(Axis(kDeviceStickX), 0.2f);
  std::lock_guard lock(MergeMutex());
  EXPECT_EQ(Handoff().pending_x, 0.0f);
  EXPECT_FALSE(Handoff().pending);
}

TEST_F(KbmMergeTest, MouseLookOffLeavesTheStickAndResetsTheHandoff) {
  FLAGS_qel_kbm_mouse_look_storage_() = false;
  {
    std::lock_guard lock(MergeMutex());
    Handoff() = {.pending_x = 5.0f, .pending_y = 0.0f, .polls = 0, .pending = true};
  }
  AddMouseDelta(100.0f, 0.0f);
  Merge();
  EXPECT_EQ(Axis(kDeviceStickX), kPadValue);
  std::lock_guard lock(MergeMutex());
  // The count goes to its limit and not to 0; from 0 the next eight polls would be withheld from
  // the stick, as in the test above.
  EXPECT_EQ(Handoff().polls, AimHandoff::kStickAfterPolls);
  EXPECT_EQ(Handoff().pending_x, 0.0f);
}

TEST_F(KbmMergeTest, TheReloadKeyAsksOnceAndIsReleasedWhenUnfocused) {
  FLAGS_qel_manual_reload_storage_() = true;
  Press({kKeyG});
  Merge();
  EXPECT_TRUE(reload::ReloadPendingForTest(0));
  reload::ClearReloadRequestsForTest();
  // G is still held here, and a held key must not ask a second time.
  Merge();
  EXPECT_FALSE(reload::ReloadPendingForTest(0));
  // Focus lost while held: the key counts as let go, so the next press asks.
  SetFocus(false);
  // The merge has to run once without focus, so that the reload key is seen as let go before the
  // next press.
  Merge();
  SetFocus(true);
  Press({kKeyG});
  Merge();
  EXPECT_TRUE(reload::ReloadPendingForTest(0));
}

// The test options act as a held forward key and as 10 counts of mouse motion in this merge, which
// gives 10 * 0.02 = 0.2 on the stick.
TEST_F(KbmMergeTest, DiagnosticOptionsMergeWithoutFocus) {
  SetFocus(false);
  FLAGS_qel_kbm_test_forward_storage_() = true;
  FLAGS_qel_kbm_test_counts_storage_() = 10;
  Merge();
  EXPECT_EQ(Axis(kDeviceMoveY), 1.0f);
  EXPECT_FLOAT_EQ(Axis(kDeviceStickX), 0.2f);
}

// The trace option is a number of polls: with 2, four merges log two lines.
TEST_F(KbmMergeTest, TracedPollsStopAtTheLimit) {
  FLAGS_qel_kbm_trace_storage_() = 2;
  qel::test::LogCapture log;
  Press({kKeyW});
  for (int i = 0; i < 4; ++i) Merge();
  const std::string text = log.Text();
  // The stick's y is the negated mouse y times the sensitivity: -0 here.
  const std::string line = "Native K/M poll: device=0x82100000 move=(0,1) mouse=(0.0,0.0) stick=(0.000,-0.000)";
  std::size_t lines = 0;
  for (std::size_t at = text.find("Native K/M poll:"); at != std::string::npos;
       at = text.find("Native K/M poll:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << text;
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

// A bad device or button array stops the whole merge, axes included. A bad value record costs only
// that record, and a bad options record only the assignments.
TEST_F(KbmMergeTest, BadRecordsAreSkippedOrLeaveTheDeviceToTheGuest) {
  const struct {
    const char* name;
    std::function<void(KbmMergeTest&)> setup;
    bool moved;  // the readable, writable records were written
  } cases[] = {
      {"unmapped device", [](KbmMergeTest&) {}, false},
      {"device at the top of the guest space", [](KbmMergeTest&) {}, false},
      {"unmapped button array", [](KbmMergeTest& t) { t.world.SetWord(kDevice + kDeviceButtonArray, kUnmapped); },
       false},
      {"button array past 4 GiB", [](KbmMergeTest& t) { t.world.SetWord(kDevice + kDeviceButtonArray, 0xFFFFFFF0); },
       false},
      {"read-only value record", [](KbmMergeTest& t) { t.world.SetWord(kDevice + kDeviceMoveX, kReadOnly); }, true},
      {"unmapped value record", [](KbmMergeTest& t) { t.world.SetWord(kDevice + kDeviceMoveX, kUnmapped); }, true},
      {"value record past 4 GiB", [](KbmMergeTest& t) { t.world.SetWord(kDevice + kDeviceMoveX, 0xFFFFFFF0); }, true},
      {"unreadable options record", [](KbmMergeTest& t) { t.world.SetWord(kOptionsRecordPointer, kUnmapped); }, true},
  };
  // Used by the first two rows, whose setups are empty because the fault is the address itself.
  // Those rows must stay first in the table.
  const std::uint32_t devices[] = {kUnmapped, 0xFFFFFFC0};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    PutDevice(kButtons);
    c.setup(*this);
    ReleaseAll();
    // D drives the move axis whose record is broken in some rows; W and Space show whether the
    // rest was still written.
    Press({kKeyW, kKeyD, kKeySpace});
    Merge(i < 2 ? devices[i] : kDevice);
    EXPECT_EQ(Stand::device_updates, 1);
    // Bad guest data is handled within the call and does not switch the native overrides off.
    EXPECT_FALSE(native::NativeOverridesStopped());
    EXPECT_EQ(Axis(kDeviceMoveY), c.moved ? 1.0f : kPadValue);
    EXPECT_EQ(Button(kGuestButtonA), c.moved ? 1.0f : 0.0f);
    Stand::Reset();
  }
}

}  // namespace
}  // namespace qel::kbm::test
