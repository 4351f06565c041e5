/*
 * Makes reload requests by pad, by keyboard or directly, runs the hooked weapon update, and looks
 * at the magazine in guest memory to see what came of them. A request stays pending until an
 * update looks at it, and a magazine going to 0 rounds is the sign that a reload was started. The
 * tests themselves set what the timing depends on: a clock in milliseconds and the simulation tick
 * counter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "guest_records_input.h"
#include "input_hooks/input_hooks_test_table.h"
#include "native_graphics/hooks/frame/simulation_tick_counter.h"
#include "test_support/log_capture.h"

namespace qel::input_test {
namespace {

using namespace qel::demo;

constexpr std::uint16_t kY = 0x8000;
constexpr std::uint16_t kBack = 0x0020;
constexpr std::uint16_t kStart = 0x0010;
constexpr std::uint16_t kRs = 0x0080;

struct Clock {
  // Not set back between tests, so tests move it forward by an amount and do not rely on its
  // absolute value.
  static inline std::atomic<std::int64_t> now_ms{100'000};
  static std::int64_t Read() { return now_ms.load(); }
};

class ManualReloadTest : public InputHooksTest {
 protected:
  void SetUp() override {
    InputHooksTest::SetUp();
    reload::SetReloadClockForTest(&Clock::Read);
    // At tick 0 updates are not held to one look per tick: the 250 ms test runs three updates at 0
    // and expects each to deal with its request.
    SimulationTickCounter().store(0);
    PutSoldier(DemoSoldier{.weapons = kWeapons}, DemoWeapon{.rounds = 12});
    FLAGS_qel_manual_reload_storage_() = true;
  }
  void TearDown() override {
    SimulationTickCounter().store(0);
    InputHooksTest::TearDown();
  }

  void PutSoldier(const DemoSoldier& soldier, const DemoWeapon& weapon) {
    // Both weapon slots are cleared but only the first is written, so a soldier with selected = 1
    // points at an empty slot and gets code 5.
    std::memset(base() + kSoldier, 0, kSoldierRecordSize);
    std::memset(base() + kWeapons, 0, 2 * kWeaponRecordSize);
    WriteSoldier(base() + kSoldier, soldier);
    WriteWeapon(base() + kWeapons, weapon);
  }
  std::int32_t Rounds() { return static_cast<std::int32_t>(kuv::LoadBE32(base() + kWeapons + kWeaponRoundsOffset)); }
  void Update(std::uint32_t soldier = kSoldier) {
    PPCContext ctx{};
    ctx.r3.u64 = soldier;
    Call(reload::kWeaponUpdateAddress, ctx);
  }
  // One read per step. A press is found by comparing reads, so a held button must be read as
  // released, with Press(user, 0), before it can count again.
  void Press(std::uint32_t user, std::uint16_t buttons) {
    Guest::pads[user] = {.buttons = buttons};
    Read(user);
  }
};

// Each case starts from a soldier who may reload and spoils one condition, so the code names that
// check. A start empties the magazine, which is why 0 rounds reads as already reloading, code 10.
TEST_F(ManualReloadTest, TheReasonCodesInTheirOrder) {
  const struct {
    int code;
    const char* text;
    std::function<void(DemoSoldier&, DemoWeapon&)> change;
  } cases[] = {
      {0, "start", [](DemoSoldier&, DemoWeapon&) {}},
      {1, "not the local player", [](DemoSoldier& s, DemoWeapon&) { s.class_tag = 0x82000000; }},
      {1, "not the local player", [](DemoSoldier& s, DemoWeapon&) { s.player = 1; }},
      {2, "input disabled", [](DemoSoldier& s, DemoWeapon&) { s.input_disabled = 1; }},
      {3, "in a vehicle", [](DemoSoldier& s, DemoWeapon&) { s.in_vehicle = 1; }},
      {4, "soldier cannot act", [](DemoSoldier& s, DemoWeapon&) { s.cannot_act = 1; }},
      {5, "no weapon", [](DemoSoldier& s, DemoWeapon&) { s.weapons = 0; }},
      {5, "no weapon", [](DemoSoldier& s, DemoWeapon&) { s.selected = 1; }},
      {6, "weapon inactive", [](DemoSoldier&, DemoWeapon& w) { w.active2 = 0; }},
      {7, "weapon not ready", [](DemoSoldier& s, DemoWeapon&) { s.ready = 0; }},
      {8, "weapon does not reload", [](DemoSoldier&, DemoWeapon& w) { w.reload_time = w.reload_timer = 0; }},
      {9, "deployed objects still out", [](DemoSoldier&, DemoWeapon& w) { w.kind = 2, w.objects_out = 1; }},
      {10, "already reloading", [](DemoSoldier&, DemoWeapon& w) { w.rounds = 0; }},
      {11, "magazine full", [](DemoSoldier&, DemoWeapon& w) { w.rounds = 30; }},
      {12, "firing", [](DemoSoldier&, DemoWeapon& w) { w.fire_timer = 3; }},
      {13, "reload timer busy", [](DemoSoldier&, DemoWeapon& w) { w.reload_timer = 40; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DemoSoldier soldier{.weapons = kWeapons};
    DemoWeapon weapon{.rounds = 12};
    c.change(soldier, weapon);
    PutSoldier(soldier, weapon);
    const std::int32_t before = Rounds();
    EXPECT_EQ(reload::TryStartManualReload(base(), kSoldier, 0), c.code);
    EXPECT_STREQ(reload::ReloadReasonText(c.code), c.text);
    EXPECT_EQ(Rounds(), c.code == 0 ? 0 : before);
  }
  EXPECT_STREQ(reload::ReloadReasonText(14), "?");
  // The records still hold the last case, which gave 13 for player 0; code 1 for player -1 shows
  // that the player check comes first.
  EXPECT_EQ(reload::TryStartManualReload(base(), kSoldier, -1), 1);
}

TEST_F(ManualReloadTest, ARequestIsTakenByTheNextUpdateWithin250Ms) {
  qel::test::LogCapture log;
  Press(0, kRs);
  Press(0, 0);
  EXPECT_TRUE(reload::ReloadPendingForTest(0));
  // The limit is inclusive: a request 250 ms old is still taken, one of 251 ms is dropped.
  // Releasing the button in between does not cancel it.
  Clock::now_ms += 250;
  Update();
  EXPECT_EQ(Guest::weapon_updates.load(), 1);
  EXPECT_EQ(Rounds(), 0);
  EXPECT_TRUE(log.Contains("Manual reload: player 0 weapon 0x40002000 ammo 12/30 reload 90 -> start"));

  // Older than 250 ms: dropped without a line.
  qel::test::LogCapture later;
  PutSoldier(DemoSoldier{.weapons = kWeapons}, DemoWeapon{.rounds = 12});
  Press(0, kRs);
  Clock::now_ms += 251;
  Update();
  EXPECT_FALSE(reload::ReloadPendingForTest(0));
  EXPECT_EQ(Rounds(), 12);
  EXPECT_FALSE(later.Contains("Manual reload"));

  // A full magazine is reported and left alone.
  PutSoldier(DemoSoldier{.weapons = kWeapons}, DemoWeapon{});
  // RS is still down from the dropped request, so a release must be read first or the next read
  // would be no new press.
  Press(0, 0);
  Press(0, kRs);
  Update();
  EXPECT_TRUE(later.Contains("ammo 30/30 reload 90 -> magazine full"));
  EXPECT_EQ(Rounds(), 30);
}

TEST_F(ManualReloadTest, OnlyTheFirstUpdateOfATickLooks) {
  SimulationTickCounter().store(7);
  Press(0, kRs);
  Update();
  EXPECT_FALSE(reload::ReloadPendingForTest(0));
  Press(0, 0);
  Press(0, kRs);
  // The tick is still 7, so this update runs the game's routine but leaves the new request
  // pending. At tick 8 the request is used up, although the magazine is already empty from the
  // first reload.
  Update();
  EXPECT_TRUE(reload::ReloadPendingForTest(0));
  EXPECT_EQ(Guest::weapon_updates.load(), 2);
  SimulationTickCounter().store(8);
  Update();
  EXPECT_FALSE(reload::ReloadPendingForTest(0));
}

TEST_F(ManualReloadTest, OffNothingIsRequestedAndTheUpdateOnlyRuns) {
  FLAGS_qel_manual_reload_storage_() = false;
  Press(0, kRs);
  reload::RequestManualReload(0);
  reload::SetKeyboardReloadHeld(true);
  EXPECT_FALSE(reload::ReloadPendingForTest(0));
  Update();
  Update(0);
  EXPECT_EQ(Guest::weapon_updates.load(), 2);
  EXPECT_EQ(Rounds(), 12);
}

TEST_F(ManualReloadTest, PadButtonsByUserChordAndRemap) {
  struct Case {
    const char* name;
    const char* reload_pad;
    const char* remap;
    std::uint32_t user;
    std::vector<std::uint16_t> presses;
    std::vector<bool> requested_after;
  };
  const Case cases[] = {
      {"rs on its press", "rs", "", 0, {kRs, kRs, 0, kRs}, {true, false, false, true}},
      {"start for user 0 reloads on its release", "start", "", 0, {kStart, 0}, {false, true}},
      {"back+start opens the menu, no reload", "start", "", 0, {kBack, kBack | kStart, kBack, 0},
       {false, false, false, false}},
      {"start for user 1 reloads on its press", "start", "", 1, {kStart, 0}, {true, false}},
      {"reload=y on the press of Y", "off", "reload=y", 0, {kY, kY, 0, kY}, {true, false, false, true}},
      {"off disables the pad buttons", "off", "", 0, {kRs, 0}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reload::ResetManualReloadForTest();
    FLAGS_qel_manual_reload_pad_storage_() = c.reload_pad;
    FLAGS_qel_pad_remap_p1_storage_() = c.remap;
    // Requests are cleared after each step, so requested_after[i] tells whether read i itself
    // asked for a reload. Start is part of user 0's menu chord, so its press has to wait: alone it
    // counts on its release, after back+start not at all. User 1 has no such wait.
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      SCOPED_TRACE(i);
      Press(c.user, c.presses[i]);
      EXPECT_EQ(reload::ReloadPendingForTest(c.user), c.requested_after[i]);
      reload::ClearReloadRequestsForTest();
    }
  }
}

TEST_F(ManualReloadTest, TheGamesOwnButtonAssignmentWins) {
  kuv::StoreBE32(base() + reload::kGameOptionsPointerAddress, kOptionsRecord);
  std::uint8_t* words = base() + kOptionsRecord + 0x934;
  const struct {
    std::uint32_t control_type;
    std::uint32_t word;
    bool requested;
  } cases[] = {{0, 7, false}, {0, 13, false}, {0, 6, true}, {1, 3, false}, {1, 7, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Fills all 14 words with a value other than 9, then sets the control type in word 0 and RS in
    // one other. Which words block a reload depends on the type: 7 and 13 but not 6 for type 0, 3
    // but not 7 for type 1.
    std::memset(words, 0xFF, 56);
    kuv::StoreBE32(words, c.control_type);
    kuv::StoreBE32(words + 4 * c.word, 9);  // rs
    reload::ResetManualReloadForTest();
    Press(0, kRs);
    EXPECT_EQ(reload::ReloadPendingForTest(0), c.requested);
  }
  kuv::StoreBE32(base() + reload::kGameOptionsPointerAddress, 0);
}

TEST_F(ManualReloadTest, TheKeyboardRequestsOnItsPress) {
  reload::SetKeyboardReloadHeld(true);
  EXPECT_TRUE(reload::ReloadPendingForTest(0));
  Update();
  // The key never went up, so holding it on after the update asks for nothing; only after
  // ReleaseKeyboardReload does it count as a new press.
  reload::SetKeyboardReloadHeld(true);
  EXPECT_FALSE(reload::ReloadPendingForTest(0));
  reload::ReleaseKeyboardReload();
  reload::SetKeyboardReloadHeld(true);
  EXPECT_TRUE(reload::ReloadPendingForTest(0));
}

}  // namespace
}  // namespace qel::input_test
