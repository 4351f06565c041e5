/*
 * Checks how mouse counts become soldier look input, how the control type is overridden, and how
 * the diagnostic sweep makes counts. Aim tests write a soldier and profile into guest memory, then
 * run frames in which counts are added, merged and offered to the soldier's control update. An aim
 * that claims the counts affects the next merge, which then leaves the stick alone, so a first
 * frame still drives the stick. The sweep tests use no guest world; one checks plain arithmetic,
 * the other a real thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "kuv/cvar_define.h"
#include "native_kbm/kbm_test_world.h"
#include "test_support/log_capture.h"

namespace qel::kbm::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

class KbmAimTest : public KbmWorldTest {
 public:
  // The base goes first because PutUnit writes into the world it prepares.
  void SetUp() override {
    KbmWorldTest::SetUp();
    PutUnit();
  }
  // The defaults describe a soldier that can be aimed, and a caller spoils one condition by
  // changing one argument. Type and sensitivity go to kProfile even when the soldier is given
  // another profile address. Look input returns to 0, so call this before measuring, not between
  // frames.
  void PutUnit(std::uint32_t player = 0, std::uint8_t disabled = 0, std::uint32_t profile = kProfile,
               std::uint32_t type = 1, float profile_sensitivity = 1.0f) {
    // The candidate log prints this first word as the vtable.
    world.SetWord(kUnit, 0x82001234);
    world.SetWord(kUnit + kUnitProfile, profile);
    world.SetWord(kUnit + kUnitPlayer, player);
    world.Host(kUnit + kUnitInputDisabled)[0] = disabled;
    SetFloat(kUnit + kUnitLookX, 0.0f);
    SetFloat(kUnit + kUnitLookY, 0.0f);
    world.SetWord(kProfile + kProfileType, type);
    SetFloat(kProfile + kProfileSensitivity, profile_sensitivity);
  }
  // The soldier's address travels in r3; the other registers start at zero.
  void Aim(std::uint32_t unit = kUnit) {
    PPCContext ctx{};
    ctx.r3.u64 = unit;
    world.Call(kUnitControlAddress, ctx);
  }
  // One frame: the device merge, then the soldier's control update.
  void Frame(float dx, float dy) {
    // The order matters: counts added after Merge normally wait for the next frame, and Aim works
    // from what was merged.
    AddMouseDelta(dx, dy);
    Merge();
    Aim();
  }
  // A good soldier whose record cannot be written.
  void MakeReadOnlyUnit() {
    kuv::memory::BaseHeap* heap = world.memory.LookupHeap(kReadOnly);
    // The page is opened for writing just long enough to store the profile pointer, then locked
    // again. A failed assertion leaves only this helper, so the calling test carries on.
    ASSERT_TRUE(heap->Protect(kReadOnly, 0x10000, kuv::memory::kMemoryProtectRead | kuv::memory::kMemoryProtectWrite));
    world.SetWord(kReadOnly + kUnitProfile, kProfile);
    ASSERT_TRUE(heap->Protect(kReadOnly, 0x10000, kuv::memory::kMemoryProtectRead));
  }
  float LookX() { return Float(kUnit + kUnitLookX); }
  float LookY() { return Float(kUnit + kUnitLookY); }
};

TEST_F(KbmAimTest, StepsFollowSensitivityAndTheProfileDivisor) {
  // About 0.000873 per count. With sensitivity and profile value both 1, 10 counts give 10 x
  // 0.000873 / 0.05, about 0.1745.
  const float per_count = 0.05f * 0.017453292f;
  // The divisor is 0.05 x m, so s = 2 with m = 2 cancels out and 10 counts still give 0.1745. An m
  // that is zero, negative, not finite or too small falls back to 0.025. A bad s zeroes both axes,
  // while a bad x zeroes yaw alone. Inverting flips pitch only.
  const struct {
    float x, y, s, m;
    bool invert;
    float yaw, pitch;
  } cases[] = {
      {10.0f, 0.0f, 1.0f, 1.0f, false, 10.0f * per_count / 0.05f, 0.0f},
      {10.0f, 4.0f, 2.0f, 2.0f, false, 10.0f * 2.0f * per_count / 0.1f, 4.0f * 2.0f * per_count / 0.1f},
      {0.0f, 4.0f, 1.0f, 1.0f, true, 0.0f, -4.0f * per_count / 0.05f},
      {10.0f, 0.0f, 1.0f, 0.0f, false, 10.0f * per_count / 0.025f, 0.0f},
      {10.0f, 0.0f, 1.0f, -3.0f, false, 10.0f * per_count / 0.025f, 0.0f},
      {10.0f, 0.0f, 1.0f, kInf, false, 10.0f * per_count / 0.025f, 0.0f},
      {10.0f, 0.0f, 1.0f, kNan, false, 10.0f * per_count / 0.025f, 0.0f},
      // A subnormal sensitivity whose scale is 0 would divide by zero.
      {10.0f, 0.0f, 1.0f, std::numeric_limits<float>::denorm_min(), false, 10.0f * per_count / 0.025f, 0.0f},
      {10.0f, 3.0f, kInf, 1.0f, false, 0.0f, 0.0f},
      {10.0f, 3.0f, kNan, 1.0f, false, 0.0f, 0.0f},
      {kInf, 3.0f, 1.0f, 1.0f, false, 0.0f, 3.0f * per_count / 0.05f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " s=" << c.s << " m=" << c.m);
    const AimSteps steps = AimStepsFor(c.x, c.y, c.s, c.m, c.invert);
    EXPECT_FLOAT_EQ(steps.yaw, c.yaw);
    EXPECT_FLOAT_EQ(steps.pitch, c.pitch);
    // Two equal infinities pass the float comparison, so finiteness needs its own check.
    EXPECT_TRUE(std::isfinite(steps.yaw) && std::isfinite(steps.pitch));
  }
}

TEST_F(KbmAimTest, OnlyPlayerZerosAimableSoldierGetsTheCounts) {
  const struct {
    const char* name;
    std::function<void(KbmAimTest&)> setup;
  } cases[] = {
      {"player 1", [](KbmAimTest& t) { t.PutUnit(1); }},
      {"input disabled", [](KbmAimTest& t) { t.PutUnit(0, 1); }},
      {"no profile", [](KbmAimTest& t) { t.PutUnit(0, 0, 0); }},
      {"profile type 2", [](KbmAimTest& t) { t.PutUnit(0, 0, kProfile, 2); }},
      {"mouse look off", [](KbmAimTest&) { FLAGS_qel_kbm_mouse_look_storage_() = false; }},
      {"qel_kbm off", [](KbmAimTest&) { FLAGS_qel_kbm_storage_() = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetKbm();
    SetFocus(true);
    PutDevice(kButtons);
    PutUnit();
    // Runs after PutUnit so that the case overwrites the good soldier.
    c.setup(*this);
    // Claimed once by a good soldier earlier: the stick path comes back
    // after 8 polls without a claim.
    {
      // The inner block drops the lock before the frames below start merging.
      std::lock_guard lock(MergeMutex());
      Handoff().polls = 0;
    }
    // One frame more than the eight polls, so the last merge is free to drive the stick again.
    for (int frame = 0; frame < 9; ++frame) Frame(10.0f, 0.0f);
    EXPECT_EQ(LookX(), 0.0f);
    EXPECT_EQ(Stand::unit_updates, 9);
    // With either flag off the stick value is not checked, since only the look input matters
    // there.
    if (FLAGS_qel_kbm_storage_() && FLAGS_qel_kbm_mouse_look_storage_()) {
      EXPECT_FLOAT_EQ(Axis(kDeviceStickX), 0.2f);
    }
  }
}

TEST_F(KbmAimTest, AClaimTurnsTheLookInputBeforeTheGuestRuns) {
  // The first merge still drives the stick (no claim yet), the aim claims.
  Frame(10.0f, 0.0f);
  // The first frame's 10 counts went to the stick and must not turn up later in the look input.
  EXPECT_EQ(LookX(), 0.0f);
  Frame(10.0f, -4.0f);
  const AimSteps steps = AimStepsFor(10.0f, -4.0f, 1.0f, 1.0f, false);
  // Yaw is subtracted and pitch added: 10 and -4 counts give about -0.1745 and -0.0698.
  EXPECT_FLOAT_EQ(LookX(), -steps.yaw);
  EXPECT_FLOAT_EQ(LookY(), steps.pitch);
  // The value the guest's update saw, which shows the write came before it and not after.
  EXPECT_FLOAT_EQ(Stand::seen_look_x, -steps.yaw);
  // The pad's own value is still there, so the merge left the stick alone after the claim.
  EXPECT_EQ(Axis(kDeviceStickX), kPadValue);
  EXPECT_NE(LastInjectionNs(), 0);
}

TEST_F(KbmAimTest, LowLatencyTakesTheNewestMotionAtTheClaim) {
  // A frame without motion makes the claim, so the counts below go to the look input.
  Frame(0.0f, 0.0f);
  kuv::cvar::SetFlagByName("qel_low_latency", "true");
  ASSERT_EQ(kuv::cvar::GetFlagByName("qel_low_latency"), "true");
  AddMouseDelta(10.0f, 0.0f);
  Merge();
  // Arrives between the merge and the aim.
  AddMouseDelta(6.0f, 0.0f);
  Aim();
  // 10 merged counts plus 6 late ones make 16, about 0.2793, and none stay pending.
  EXPECT_FLOAT_EQ(LookX(), -AimStepsFor(16.0f, 0.0f, 1.0f, 1.0f, false).yaw);
  EXPECT_EQ(Peek().mouse_dx, 0.0f);
  kuv::cvar::SetFlagByName("qel_low_latency", "false");
  AddMouseDelta(10.0f, 0.0f);
  Merge();
  AddMouseDelta(6.0f, 0.0f);
  // Look input adds up over frames, so the second half measures the change.
  const float before = LookX();
  Aim();
  EXPECT_FLOAT_EQ(LookX() - before, -AimStepsFor(10.0f, 0.0f, 1.0f, 1.0f, false).yaw);
  // Without low latency the late 6 counts wait for the next merge.
  EXPECT_EQ(Peek().mouse_dx, 6.0f);
}

TEST_F(KbmAimTest, TheCandidateLogKeepsAtMost32Pairs) {
  FLAGS_qel_kbm_trace_storage_() = 5;
  qel::test::LogCapture log;
  // 40 different first words, each aimed twice, give 80 calls against a limit of 32 lines.
  for (std::uint32_t i = 0; i < 40; ++i) {
    world.SetWord(kUnit, 0x82000000 + i * 4);
    Aim();
    Aim();
  }
  EXPECT_EQ(AimCandidateCountForTest(), kMaxAimCandidates);
  const std::string text = log.Text();
  std::size_t lines = 0;
  for (std::size_t at = text.find("Native K/M aim candidate:"); at != std::string::npos;
       at = text.find("Native K/M aim candidate:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, kMaxAimCandidates);
  EXPECT_TRUE(
      log.Contains("Native K/M aim candidate: unit=0x82103000 vtable=0x82000000 player=0 input_disabled=0 "
                   "profile=0x82104000 type=1"));
}

TEST_F(KbmAimTest, TheAimLineNamesCountsAndSteps) {
  FLAGS_qel_kbm_trace_storage_() = 50;
  qel::test::LogCapture log;
  // The first frame only claims; the logged counts come from the second.
  Frame(0.0f, 0.0f);
  Frame(10.0f, 0.0f);
  EXPECT_TRUE(
      log.Contains("Native K/M aim: unit=0x82103000 counts=(10.0,0.0) input=(-0.1745,0.0000) "
                   "profile_sens=1.000"))
      << log.Text();
}

TEST_F(KbmAimTest, GarbageUnitsAndProfilesLeaveTheCallToTheGuest) {
  const struct {
    const char* name;
    std::uint32_t unit;
    std::function<void(KbmAimTest&)> setup;
  } cases[] = {
      {"unmapped unit", kUnmapped, {}},
      {"unit at the top of the guest space", 0xFFFFFF00, {}},
      {"unmapped profile", kUnit, [](KbmAimTest& t) { t.world.SetWord(kUnit + kUnitProfile, kUnmapped); }},
      {"read-only unit", kReadOnly, [](KbmAimTest& t) { t.MakeReadOnlyUnit(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Repairs the profile pointer that an earlier case may have broken.
    PutUnit();
    // Cases that only change the address have an empty function, and calling that would throw.
    if (c.setup) c.setup(*this);
    AddMouseDelta(10.0f, 0.0f);
    Merge();
    // Zeroed right before the call, so the 1 below belongs to this case.
    Stand::unit_updates = 0;
    qel::test::LogCapture log;
    Aim(c.unit);
    EXPECT_EQ(Stand::unit_updates, 1);
    EXPECT_TRUE(log.Contains("override \"keyboard and mouse aim\" at 820DC890 failed: ")) << log.Text();
    // One bad soldier costs one call; the overrides stay active for later ones.
    EXPECT_FALSE(native::NativeOverridesStopped());
  }
}

TEST_F(KbmAimTest, PlayerZerosControlTypeBecomesTechnicalOnlyWithKeyboardAndMouse) {
  qel::test::LogCapture log;
  // The record goes in r3 and the player number in r4.
  const auto call = [this](std::uint32_t record, std::uint32_t player) {
    PPCContext ctx{};
    ctx.r3.u64 = record;
    ctx.r4.u64 = player;
    world.Call(kControlTypeAddress, ctx);
  };
  // Starts at 0 so that the change to 1 is visible. Player 1, or player 0 with the flag off, must
  // leave it at 0.
  world.SetWord(kControlRecord + kControlTypeWord, 0);
  call(kControlRecord, 1);
  EXPECT_EQ(world.Word(kControlRecord + kControlTypeWord), 0u);
  FLAGS_qel_kbm_storage_() = false;
  call(kControlRecord, 0);
  EXPECT_EQ(world.Word(kControlRecord + kControlTypeWord), 0u);
  FLAGS_qel_kbm_storage_() = true;
  call(kControlRecord, 0);
  EXPECT_EQ(world.Word(kControlRecord + kControlTypeWord), 1u);
  EXPECT_TRUE(log.Contains("Native K/M: control type 0 -> Technical for player 0"));
  call(kUnmapped, 0);
  call(0xFFFFFFF0, 0);
  // All five calls reach the guest's function, the two with unusable record addresses included.
  EXPECT_EQ(Stand::control_calls, 5);
  EXPECT_FALSE(native::NativeOverridesStopped());
}

TEST(KbmSweepTest, SweepsRightStopsLeftAndStops) {
  // At rate 10 the pattern repeats every 2000: right for 500, still for 500, left for 500, still
  // for 500. So 2000 to 2250 is a quarter of a new round's length in 1000, giving 250 x 10 = 2500.
  const struct {
    double from, to;
    float counts;
  } cases[] = {
      {0.0, 500.0, 5000.0f},  {500.0, 1000.0, 0.0f},     {1000.0, 1500.0, -5000.0f},
      {1500.0, 2000.0, 0.0f}, {2000.0, 2250.0, 2500.0f}, {250.0, 251.0, 10.0f},
  };
  for (const auto& c : cases) {
    float sum = 0.0f;
    // Many short steps must add up to the same counts as one call over the whole span, so uneven
    // wake-ups lose nothing.
    for (double t = c.from; t < c.to; t += 1.0) sum += SweepCounts(t, t + 1.0, 10);
    EXPECT_FLOAT_EQ(sum, c.counts) << c.from << ".." << c.to;
    EXPECT_FLOAT_EQ(SweepCounts(c.from, c.to, 10), c.counts);
  }
}

TEST(KbmSweepTest, TheThreadIsJoinedWhenStoppedAndAddsNothingWithoutAim) {
  // There is no fixture here, so the test clears shared state itself, before and after.
  ResetKbm();
  ResetSweepForTest();
  SetFocus(true);
  FLAGS_qel_kbm_test_sweep_storage_() = 10;
  qel::test::LogCapture log;
  EnsureSweepThread();
  // Covers a start request while the thread is already running.
  EnsureSweepThread();
  EXPECT_TRUE(SweepThreadRunningForTest());
  // Gives the thread time to run, so the zero below means it held its counts back.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // No soldier was aimed.
  EXPECT_EQ(Peek().mouse_dx, 0.0f);
  StopSweepThread();
  EXPECT_FALSE(SweepThreadRunningForTest());
  // Not again after the stop: shutdown has begun.
  EnsureSweepThread();
  EXPECT_FALSE(SweepThreadRunningForTest());
  EXPECT_TRUE(log.Contains("Native K/M: diagnostic mouse sweep thread started (qel_kbm_test_sweep)"));
  ResetSweepForTest();
  ResetKbm();
}

}  // namespace
}  // namespace qel::kbm::test
