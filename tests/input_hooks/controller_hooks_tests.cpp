/*
 * Runs the hooks around the guest's XInputGetState and XInputSetState routines against a fake
 * guest. A test sets the options and the pads or result codes the fake answers with, calls a hook,
 * and compares what the game would see. The hook works on the record after the guest routine has
 * filled it, applying dead zones, remapping, manual reload and the menu gate. The gate keeps its
 * phase between reads, so the order of reads and gate calls matters in the gate tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "input_hooks/input_hooks_test_table.h"
#include "test_support/log_capture.h"

namespace qel::input_test {
namespace {

constexpr std::uint16_t kA = 0x1000;
constexpr std::uint16_t kB = 0x2000;
constexpr std::uint16_t kBack = 0x0020;
constexpr std::uint16_t kStart = 0x0010;

using ControllerHooksTest = InputHooksTest;

// The extreme stick values and the small trigger value of 7 show that no dead zone or threshold
// applies by default.
TEST_F(ControllerHooksTest, DefaultsPassThePadUnchangedButTheChord) {
  const PadState pad{.buttons = kA | 0x0400, .left_trigger = 7, .right_trigger = 250, .left_x = -32768,
                     .left_y = 1, .right_x = 2, .right_y = 32767};
  Guest::pads[0] = pad;
  EXPECT_EQ(Read(0), std::make_pair(0u, pad));
  EXPECT_EQ(kuv::LoadBE32(base() + kStateAddress), Guest::packet.load());

  int opened = 0;
  MenuInputGate::Instance().SetMenuChordAction([&opened] { ++opened; });
  Guest::pads[0] = {.buttons = kBack | kStart | kA};
  // The chord's two bits are removed and A stays: 0x1030 becomes 0x1000. The second read still
  // holds the chord, yet the menu action must run only once.
  EXPECT_EQ(Read(0).second.buttons, kA);
  EXPECT_EQ(Read(0).second.buttons, kA);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(input::ControllerReadCount(), 3u);
}

TEST_F(ControllerHooksTest, FailedReadsAndNullRecordsAreUntouched) {
  Guest::results[1] = 1167;
  // The fill pattern shows whether the hook wrote to the record after a failed read.
  std::memset(base() + kStateAddress, 0xAB, 16);
  EXPECT_EQ(Read(1).first, 1167u);
  EXPECT_EQ(base()[kStateAddress + 4], 0xAB);
  PPCContext null_record{};
  EXPECT_EQ(Call(input::kXInputGetStateAddress, null_record).r3.u32, 0u);
  // Neither the failed read nor the one with a null record is counted.
  EXPECT_EQ(input::ControllerReadCount(), 0u);
}

TEST_F(ControllerHooksTest, DeadZonesThresholdAndRemapByUser) {
  FLAGS_qel_pad_left_deadzone_storage_() = 20;
  FLAGS_qel_pad_right_deadzone_storage_() = 20;
  FLAGS_qel_pad_trigger_threshold_storage_() = 20;
  FLAGS_qel_pad_remap_p1_storage_() = "a=b,b=a";
  FLAGS_qel_pad_remap_p2_storage_() = "swap_sticks";
  // With 20 percent cut off, the rest is stretched to the full range. Trigger 153 gives (153 - 51)
  // / (255 - 51) = 0.5, rounded to 128, and 51 gives 0. Stick 16384 is half way, so (0.5 - 0.2) /
  // 0.8 = 0.375, or 12288; 6000 lies inside the dead zone of about 6553.
  const PadState pad{.buttons = kA, .left_trigger = 153, .right_trigger = 51, .left_x = 16384, .right_x = 6000};
  const struct {
    std::uint32_t user;
    PadState seen;
  } cases[] = {
      {0, {.buttons = kB, .left_trigger = 128, .left_x = 12288}},
      {1, {.buttons = kA, .left_trigger = 128, .right_x = 12288}},
      // Users 3 and 4: dead zones and threshold, no remap.
      {2, {.buttons = kA, .left_trigger = 128, .left_x = 12288}},
      {3, {.buttons = kA, .left_trigger = 128, .left_x = 12288}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    Guest::pads[c.user] = pad;
    EXPECT_EQ(Read(c.user).second, c.seen);
  }
}

TEST_F(ControllerHooksTest, TheRemapLineShowsTheFormattedRecordOfHostileTexts) {
  // Only the pair a=b is well formed here. The null character is appended separately because a
  // string built from a literal would end at it.
  const std::string controls = std::string("b=a\x01\x02,\x1b[2J,a=b,reload=reload,=") + '\0' + "x";
  const struct {
    std::string text;
    const char* line;
  } cases[] = {
      {"B = A , A=B", "Controller remap, player 1: \"a=b,b=a\""},
      {controls, "Controller remap, player 1: \"a=b\""},
      {"=", "Controller remap, player 1: \"\""},
      {"reload=reload,b=a", "Controller remap, player 1: \"b=a\""},
      {std::string(1 << 20, '='), "Controller remap, player 1: \"\""},
      {std::string(1 << 20, 'q'), "Controller remap, player 1: \"\""},
  };
  // The line shows the parsed pairs in lower case and a fixed order, not the text as typed. The
  // last two texts both parse to nothing and each still logs its line, so it follows a change of
  // the text and not of the result. The size limit proves that a text of 1 << 20 characters is not
  // copied into the log.
  for (const auto& c : cases) {
    qel::test::LogCapture log;
    FLAGS_qel_pad_remap_p1_storage_() = c.text;
    FLAGS_qel_menu_pad_chord_storage_() = c.text;
    FLAGS_qel_manual_reload_pad_storage_() = c.text;
    FLAGS_qel_manual_reload_storage_() = true;
    Guest::pads[0] = {.buttons = kA};
    Read(0);
    EXPECT_TRUE(log.Contains(c.line)) << log.Text().substr(0, 200);
    EXPECT_LT(log.Text().size(), 4096u);
  }
}

TEST_F(ControllerHooksTest, AReloadSourceIsDroppedWhileManualReloadIsOff) {
  FLAGS_qel_pad_remap_p1_storage_() = "reload=rs,rs=none";
  Guest::pads[0] = {.buttons = 0x0080};
  // Off: the right stick press is the game's again.
  EXPECT_EQ(Read(0).second.buttons, 0x0080);
  FLAGS_qel_manual_reload_storage_() = true;
  // The same read hides the press from the game and marks the reload as pending for user 0.
  EXPECT_EQ(Read(0).second.buttons, 0);
  EXPECT_TRUE(reload::ReloadPendingForTest(0));
}

TEST_F(ControllerHooksTest, RumbleOffZeroesTheVibrationRecord) {
  const struct {
    bool rumble;
    std::uint32_t address;
    std::uint32_t seen;
  } cases[] = {
      {true, kVibrationAddress, 0x12345678},
      {false, kVibrationAddress, 0},
      {false, 0, 0xFFFFFFFF},
      // Not writable: the guest routine runs on the untouched record.
      {false, kReadOnlyArea, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    FLAGS_qel_rumble_storage_() = c.rumble;
    // Written anew for each case, so zeros left by an earlier one cannot pass for this one's
    // result.
    kuv::StoreBE32(base() + kVibrationAddress, 0x12345678);
    PPCContext ctx{};
    ctx.r4.u64 = c.address;
    Call(input::kXInputSetStateAddress, ctx);
    EXPECT_EQ(Guest::vibration_seen.load(), c.seen);
  }
}

TEST_F(ControllerHooksTest, AnUnwritableStateRecordKeepsTheGuestResult) {
  FLAGS_qel_pad_remap_p1_storage_() = "a=b";
  // The third address has only 8 bytes before the end of the 32-bit space, fewer than the record's
  // 16; the last is the usual address moved by two bytes.
  for (const std::uint32_t address : {kReadOnlyArea, kUnmapped, 0xFFFFFFF8u, kStateAddress + 2}) {
    SCOPED_TRACE(address);
    qel::test::LogCapture log;
    PPCContext ctx{};
    ctx.r4.u64 = address;
    EXPECT_EQ(Call(input::kXInputGetStateAddress, ctx).r3.u32, 0u);
    EXPECT_TRUE(log.Contains("failed after the guest routine"));
    // A bad address fails that call alone and must not switch off the native overrides.
    EXPECT_FALSE(native::NativeOverridesStopped());
  }
}

TEST_F(ControllerHooksTest, GatePhasesSuppressEveryUser) {
  Guest::pads = {PadState{.buttons = kA}, PadState{.buttons = kA}, PadState{.buttons = kA}, PadState{.buttons = kA}};
  MenuInputGate::Instance().Hold();
  for (std::uint32_t user = 0; user < 4; ++user) EXPECT_EQ(Read(user).second, PadState{});
  MenuInputGate::Instance().StartRelease();
  // A held after the close: still nothing.
  EXPECT_EQ(Read(0).second, PadState{});
  Guest::pads[0] = {};
  // This read is what lets user 0 go: the gate has to see the pad at rest once.
  Read(0);
  Guest::pads[0] = {.buttons = kA};
  EXPECT_EQ(Read(0).second.buttons, kA);
  // Player 2 waits for the keyboard side too.
  EXPECT_EQ(Read(1).second, PadState{});
  // User 1's pad has held A all along, so its A now passes because the gate is open, not because
  // it was let go.
  MenuInputGate::Instance().ShouldSuppressKbm(true);
  EXPECT_EQ(Read(1).second.buttons, kA);
}

// The system answers zeros while the menu holds the game; when the menu
// closes during such a read, its zeros do not count as the pad let go.
TEST_F(ControllerHooksTest, AReadThatBeganWhileHeldDoesNotReleaseTheGate) {
  MenuInputGate::Instance().Hold();
  Guest::pads[0] = {};
  // Runs inside the guest routine, so the menu closes after the hook has started the read but
  // before it handles the answer.
  Guest::during_read = [] { MenuInputGate::Instance().StartRelease(); };
  EXPECT_EQ(Read(0).second, PadState{});
  // Without this, the later reads would start the release again.
  Guest::during_read = nullptr;
  ASSERT_EQ(MenuInputGate::Instance().State(), MenuGateState::kReleasing);
  Guest::pads[0] = {.buttons = kA, .left_x = 16384};
  EXPECT_EQ(Read(0).second, PadState{}) << "A held through the close stays hidden until it is up";
  Guest::pads[0] = {};
  Read(0);
  Guest::pads[0] = {.buttons = kA};
  EXPECT_EQ(Read(0).second.buttons, kA);
}

// Right after the close the system may still answer the zeros it gave while
// the game input was off, under the same packet number: not a let-go pad.
TEST_F(ControllerHooksTest, TheHeldZerosAfterTheCloseDoNotReleaseTheGate) {
  // The fake now keeps its packet number while the pad stays the same, so the zeros before and
  // after the close share one number.
  Guest::packet_on_change = true;
  MenuInputGate::Instance().Hold();
  Guest::pads[0] = {};
  Read(0);
  Read(0);
  MenuInputGate::Instance().StartRelease();
  EXPECT_EQ(Read(0).second, PadState{});
  Guest::pads[0] = {.buttons = kA, .left_x = 16384};
  EXPECT_EQ(Read(0).second, PadState{}) << "A held through the close stays hidden until it is up";
  Guest::pads[0] = {};
  // These zeros follow a changed pad and carry a new packet number, so they do count as letting
  // go.
  Read(0);
  Guest::pads[0] = {.buttons = kA};
  EXPECT_EQ(Read(0).second.buttons, kA);
}

TEST_F(ControllerHooksTest, TheTraceLogsChangesAndCountsEveryReadAcrossThreads) {
  FLAGS_qel_trace_input_storage_() = true;
  qel::test::LogCapture log;
  Guest::results[0] = 1167;
  Read(0);
  Read(0);
  Guest::results[0] = 0;
  Read(0);
  Read(0);
  Guest::pads[0] = {.buttons = kA};
  Read(0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("XInputGetState hook: user=0 rc=0x48f state=0x40000000"), std::string::npos);
  // Searches on from just behind the first match: the second identical failure must not be logged.
  // 0x48f is 1167.
  EXPECT_EQ(text.find("rc=0x48f", text.find("rc=0x48f") + 1), std::string::npos);
  EXPECT_NE(text.find("rc=0x0 buttons=0x0000 packet=1 (call 1)"), std::string::npos);
  EXPECT_EQ(text.find("(call 2)"), std::string::npos);
  // Only successful reads are numbered, so the two failures are left out. Call 2 repeated call 1
  // and is silent; call 3 is logged because the buttons changed.
  EXPECT_NE(text.find("rc=0x0 buttons=0x1000 packet=3 (call 3)"), std::string::npos);

  // Several guest threads poll at once: no read is lost from the count.
  FLAGS_qel_trace_input_storage_() = false;
  constexpr int kThreads = 4;
  constexpr int kReads = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kReads; ++i) {
        PPCContext ctx{};
        // Threads 0 and 2 share user 2, and threads 1 and 3 share user 3, so reads for one user
        // overlap. Each thread has its own 16-byte record.
        ctx.r3.u64 = 2 + t % 2;
        ctx.r4.u64 = kStateAddress + 0x100 + 0x10 * t;
        Call(input::kXInputGetStateAddress, ctx);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The three successful reads from the traced part plus 4 * 2000 give 8003.
  EXPECT_EQ(input::ControllerReadCount(), 3u + kThreads * kReads);
}

}  // namespace
}  // namespace qel::input_test
