#include "settings/settings_binding_editors.h"

#include <gtest/gtest.h>

#include "app_options.h"
#include "kuv/cvar.h"
#include "settings/settings_pad_capture.h"

namespace qel {
namespace {

TEST(SettingsPadMappingTest, TheIdentityRecordShowsEveryNameNormallyAndNoIdleButton) {
  const PadRemap identity;
  for (int slot = 0; slot < 16; ++slot) {
    const PadCell cell = PadMappingCell(identity, slot);
    EXPECT_EQ(cell.look, PadCellLook::kNormal) << slot;
    EXPECT_EQ(cell.text, PadSlotLabel(slot));
  }
  const PadCell reload = PadMappingCell(identity, kReloadRemapSlot);
  EXPECT_EQ(reload.text, "(unbound)");
  EXPECT_EQ(reload.look, PadCellLook::kUnbound);
  EXPECT_STREQ(PadSlotLabel(kReloadRemapSlot), "Reload (manual reload)");
  EXPECT_EQ(UnmappedPadButtons(identity), "");
}

TEST(SettingsPadMappingTest, ChangedAndClearedSlotsStandOut) {
  struct Case {
    const char* text;
    const char* idle;
    PadCellLook slot0;
    PadCellLook slot3;
  };
  const Case cases[] = {
      // A and B swapped: both rows in the warning colour.
      {"a=b,b=a", "", PadCellLook::kChanged, PadCellLook::kNormal},
      // "Clear" on slot 3: Y drives nothing.
      {"y=none", "y", PadCellLook::kNormal, PadCellLook::kUnbound},
      // LB takes over A's slot: A and Y idle, listed in table order.
      {"a=lb,y=none", "a, y", PadCellLook::kChanged, PadCellLook::kUnbound},
  };
  for (const Case& c : cases) {
    const PadRemap record = ParsePadRemap(c.text);
    EXPECT_EQ(UnmappedPadButtons(record), c.idle) << c.text;
    EXPECT_EQ(PadMappingCell(record, 0).look, c.slot0) << c.text;
    EXPECT_EQ(PadMappingCell(record, 3).look, c.slot3) << c.text;
  }
  PadRemap reload_only;
  PadRemapSlot(reload_only, 9) = kUnbound;
  PadRemapSlot(reload_only, kReloadRemapSlot) = 9;
  // The reload slot drives the right stick press, so nothing is idle.
  EXPECT_EQ(UnmappedPadButtons(reload_only), "");
  EXPECT_EQ(PadMappingCell(reload_only, kReloadRemapSlot).text, "Right stick press");
}

class SettingsKeyTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetKeyBindings(); }
  void TearDown() override { ResetKeyBindings(); }
};

TEST_F(SettingsKeyTableTest, AKeyOnTwoActionsConflictsOnBothRows) {
  kuv::cvar::SetFlagByName("kbm_fire", "W");
  const KeyBindingList bindings = KeyConflictList(true);
  KeyConflict conflict;
  ASSERT_TRUE(FirstKeyConflict("kbm_fire", "W", bindings, conflict));
  EXPECT_EQ(conflict.key, "W");
  EXPECT_EQ(conflict.other_option, "kbm_move_forward");
  EXPECT_EQ(conflict.other_label, "Move forward");
  ASSERT_TRUE(FirstKeyConflict("kbm_move_forward", "W", bindings, conflict));
  EXPECT_EQ(conflict.other_label, "Fire");
  // Never against itself; the first conflicting key of the list is named.
  EXPECT_FALSE(FirstKeyConflict("kbm_zoom", "Z", bindings, conflict));
  ASSERT_TRUE(FirstKeyConflict("kbm_zoom", " Z , Q,W", bindings, conflict));
  EXPECT_EQ(conflict.key, "Q");
  EXPECT_EQ(conflict.other_option, "kbm_next_weapon");
  // Text that names no real key is still compared as text.
  kuv::cvar::SetFlagByName("kbm_back", "NotAKey");
  EXPECT_TRUE(FirstKeyConflict("kbm_cancel", "NotAKey", KeyConflictList(true), conflict));
}

TEST_F(SettingsKeyTableTest, TheReloadKeyConflictsOnlyWhileManualReloadIsOn) {
  kuv::cvar::SetFlagByName("kbm_fire", "G");
  KeyConflict conflict;
  EXPECT_FALSE(FirstKeyConflict("kbm_fire", "G", KeyConflictList(false), conflict));
  EXPECT_EQ(KeyConflictList(false).size(), 19u);
  ASSERT_TRUE(FirstKeyConflict("kbm_fire", "G", KeyConflictList(true), conflict));
  EXPECT_EQ(conflict.other_option, "kbm_reload");
  EXPECT_EQ(conflict.other_label, "Reload (manual reload, not in original game)");
}

// The page keeps one table across frames: a changed binding must show up,
// and a row the list leaves out has no conflict.
TEST_F(SettingsKeyTableTest, TheConflictTableFollowsEachChangeOfTheBindings) {
  KeyConflictTable table;
  table.Update(KeyConflictList(true));
  EXPECT_EQ(table.Find("kbm_fire"), nullptr);
  kuv::cvar::SetFlagByName("kbm_fire", "W");
  table.Update(KeyConflictList(true));
  const KeyConflict* fire = table.Find("kbm_fire");
  ASSERT_NE(fire, nullptr);
  EXPECT_EQ(fire->key, "W");
  EXPECT_EQ(fire->other_label, "Move forward");
  ASSERT_NE(table.Find("kbm_move_forward"), nullptr);
  EXPECT_EQ(table.Find("kbm_move_forward")->other_option, "kbm_fire");
  kuv::cvar::SetFlagByName("kbm_fire", "G");
  table.Update(KeyConflictList(false));
  EXPECT_EQ(table.Find("kbm_fire"), nullptr);
  EXPECT_EQ(table.Find("kbm_move_forward"), nullptr);
  EXPECT_EQ(table.Find("kbm_reload"), nullptr);
  table.Update(KeyConflictList(true));
  ASSERT_NE(table.Find("kbm_reload"), nullptr);
  EXPECT_EQ(table.Find("kbm_reload")->other_option, "kbm_fire");
}

}  // namespace
}  // namespace qel
