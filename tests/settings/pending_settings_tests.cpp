/*
 * Checks how a changed setting is either written to the option registry at once or held back until
 * a restart. StageSetting and StageSettingGroup make that choice, ReadSettingValue shows the held
 * value before the registry's, and the badge and the counter report what still waits. Held changes
 * and the record of values the user applied outlive a single test, so the fixture clears both
 * before and after each one.
 */
#include "settings/pending_settings.h"

#include <gtest/gtest.h>

#include "kuv/cvar.h"
#include "kuv/cvar_define.h"
#include "kuv/runtime_options.h"
#include "settings/setting_requires_restart.h"
#include "settings/setting_value.h"

// The help texts decide how these three behave: "Restart" and "AT STARTUP" make the later two
// wait, whatever the case of the letters, while the first applies at once.
KUV_DEFINE_int32(pending_probe_live, 1, "Test", "A count that changes live");
KUV_DEFINE_string(pending_probe_later, "a", "Test", "Takes effect after a Restart");
KUV_DEFINE_string(pending_probe_boot, "x", "Test", "Read AT STARTUP only");

namespace qel {
namespace {

class PendingSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static_cast<void>(FLAGS_present_letterbox_storage_());
    static_cast<void>(FLAGS_window_width_storage_());
    Reset();
  }
  void TearDown() override { Reset(); }
  // Clears held changes, the record of applied values and the options the tests write. An option
  // missing from this list keeps its value for the next test, unless the test resets it itself.
  static void Reset() {
    DiscardPendingSettings();
    ForgetSettingsAppliedByUserForTest();
    for (const char* name : {"pending_probe_live", "pending_probe_later", "pending_probe_boot", "present_letterbox",
                             "window_width", "window_height", "video_mode_width", "video_mode_height"}) {
      kuv::cvar::ResetToDefault(name);
    }
  }
};

TEST(SettingRequiresRestart, NamesPrefixesAndHelpTexts) {
  struct Case {
    const char* name;
    const char* help;
    bool restart;
  };
  // A name can decide alone, by full match or by prefix; "present" without its underscore is not
  // enough. Otherwise the help text must contain "restart" or "at startup" in any case, so "at
  // start up" does not count.
  const Case cases[] = {
      {"qel_native_renderer", "", true},
      {"qel_native_thread_qos", "", true},
      {"qel_aspect", "", true},
      {"present_letterbox", "", true},
      {"present_dither", "", true},
      {"input_backend", "", true},
      {"swap_post_effect", "", true},
      {"qel_show_fps", "Needs a Restart to apply", true},
      {"qel_show_fps", "read at startup", true},
      {"qel_show_fps", "Read AT STARTUP", true},
      {"qel_show_fps", "Show the frame-rate overlay", false},
      {"qel_show_fps", "at start up", false},
      {"audio_mute", "", false},
      {"present", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.help);
    EXPECT_EQ(SettingRequiresRestart(c.name, c.help), c.restart);
  }
  // The one-argument form reads the registered help text.
  EXPECT_TRUE(SettingRequiresRestart("pending_probe_later"));
  EXPECT_TRUE(SettingRequiresRestart("pending_probe_boot"));
  EXPECT_FALSE(SettingRequiresRestart("pending_probe_live"));
  EXPECT_FALSE(SettingRequiresRestart("no_such_option"));
}

TEST_F(PendingSettingsTest, APlainChangeAppliesAtOnceAndIsRemembered) {
  StageSetting("pending_probe_live", "5");
  EXPECT_EQ(kuv::cvar::GetFlagByName("pending_probe_live"), "5");
  EXPECT_TRUE(PendingSettings().empty());
  EXPECT_EQ(SettingsAppliedByUser().at("pending_probe_live"), "5");
  // A value the registry refuses is not remembered as the user's.
  StageSetting("pending_probe_unknown", "1");
  EXPECT_FALSE(SettingsAppliedByUser().contains("pending_probe_unknown"));
  // The accepted "5" is still on record and would hide whether the refused "abc" was left out, so
  // the record is emptied first.
  ForgetSettingsAppliedByUserForTest();
  StageSetting("pending_probe_live", "abc");
  EXPECT_EQ(kuv::cvar::GetFlagByName("pending_probe_live"), "5");
  EXPECT_TRUE(SettingsAppliedByUser().empty());
}

TEST_F(PendingSettingsTest, ARestartChangeWaitsAndSettingItBackDropsIt) {
  EXPECT_STREQ(RestartBadgeFor("pending_probe_later").text, "RESTART");
  StageSetting("pending_probe_later", "b");
  EXPECT_STREQ(RestartBadgeFor("pending_probe_later").text, "RESTART PENDING");
  EXPECT_TRUE(RestartBadgeFor("pending_probe_later").filled);
  // The registry keeps the old value while ReadSettingValue already gives the new one. Staging "a"
  // again matches the registry, so the entry is dropped instead of being held as a change to the
  // same value.
  EXPECT_EQ(kuv::cvar::GetFlagByName("pending_probe_later"), "a");
  EXPECT_EQ(ReadSettingValue("pending_probe_later"), "b");
  EXPECT_TRUE(HasPendingSettingChange("pending_probe_later"));
  EXPECT_EQ(CountPendingSettingChanges(), 1);
  StageSetting("pending_probe_later", "a");
  EXPECT_FALSE(PendingSettings().contains("pending_probe_later"));
  EXPECT_FALSE(HasPendingSettingChange("pending_probe_later"));
  EXPECT_EQ(CountPendingSettingChanges(), 0);
  EXPECT_STREQ(RestartBadgeFor("pending_probe_later").text, "RESTART");
  EXPECT_FALSE(RestartBadgeFor("pending_probe_later").filled);
  EXPECT_EQ(ReadSettingValue("pending_probe_later"), "a");
}

TEST_F(PendingSettingsTest, AGroupWithOneRestartOptionIsStoredWhole) {
  // present_letterbox needs a restart, so pending_probe_live waits with it although it could
  // change at once. The registry keeps "true" and "1" for both, and no half of the group takes
  // effect early.
  StageSettingGroup("qel_aspect", {{"present_letterbox", "false"}, {"pending_probe_live", "9"}});
  EXPECT_EQ(kuv::cvar::GetFlagByName("present_letterbox"), "true");
  EXPECT_EQ(kuv::cvar::GetFlagByName("pending_probe_live"), "1");
  EXPECT_EQ(ReadSettingValue("present_letterbox"), "false");
  EXPECT_EQ(ReadSettingValue("pending_probe_live"), "9");
  // Both entries differ; the group counts once.
  EXPECT_EQ(CountPendingSettingChanges(), 1);
  // A reader that already has the values sees no change.
  EXPECT_FALSE(HasPendingSettingChange(
      "qel_aspect", [](std::string_view name) { return std::string(name == "present_letterbox" ? "false" : "9"); }));
}

TEST_F(PendingSettingsTest, TwoGroupsOnOneOptionTheLastKeyWins) {
  // The order of the group keys decides, not the order of staging: "b_group" comes first here and
  // still wins, because it sorts after "a_group". The flattened list holds each option once,
  // sorted by name.
  StageSettingGroup("b_group", {{"pending_probe_later", "from_b"}});
  StageSettingGroup("a_group", {{"pending_probe_later", "from_a"}, {"pending_probe_boot", "y"}});
  EXPECT_EQ(ReadSettingValue("pending_probe_later"), "from_b");
  const std::vector<std::pair<std::string, std::string>> expected = {{"pending_probe_boot", "y"},
                                                                     {"pending_probe_later", "from_b"}};
  EXPECT_EQ(FlattenPendingSettings(), expected);
  EXPECT_EQ(PendingSettings().size(), 2u);
  EXPECT_EQ(CountPendingSettingChanges(), 2);
}

TEST_F(PendingSettingsTest, DiscardKeepsTheValuesAppliedAtOnce) {
  StageSetting("pending_probe_live", "4");
  StageSetting("pending_probe_later", "c");
  DiscardPendingSettings();
  EXPECT_TRUE(PendingSettings().empty());
  EXPECT_EQ(kuv::cvar::GetFlagByName("pending_probe_live"), "4");
  EXPECT_EQ(ReadSettingValue("pending_probe_later"), "a");
}

TEST_F(PendingSettingsTest, AnEmptyGroupAndAnUnknownResetDoNothing) {
  StageSetting("pending_probe_later", "c");
  // An empty group leaves the change already held under the same key in place; it does not clear
  // it.
  StageSettingGroup("pending_probe_later", {});
  EXPECT_EQ(ReadSettingValue("pending_probe_later"), "c");
  ResetSettingToDefault("no_such_option");
  EXPECT_EQ(PendingSettings().size(), 1u);
  EXPECT_EQ(DefaultSettingText("no_such_option"), "");
  EXPECT_EQ(ReadSettingValue("no_such_option"), "");
  // Resetting to the default sets the staged change back.
  EXPECT_EQ(DefaultSettingText("pending_probe_later"), "a");
  // The default "a" is also the registry's value, so the reset removes the held change.
  ResetSettingToDefault("pending_probe_later");
  EXPECT_TRUE(PendingSettings().empty());
}

TEST_F(PendingSettingsTest, ADisplayModeSetsBothOptionsAtOnce) {
  static_cast<void>(FLAGS_fullscreen_storage_());
  struct Case {
    int mode;
    const char* fullscreen;
  };
  // Of these modes only 1 turns fullscreen on. The second 1 sets it to true again, so the "false"
  // after 7 is a real change and not left over from 0.
  for (const Case& c : {Case{1, "true"}, Case{0, "false"}, Case{1, "true"}, Case{7, "false"}}) {
    ApplyDisplayMode(c.mode);
    EXPECT_EQ(kuv::cvar::GetFlagByName("fullscreen"), c.fullscreen) << c.mode;
    EXPECT_EQ(SettingsAppliedByUser().at("fullscreen"), c.fullscreen) << c.mode;
  }
  EXPECT_TRUE(PendingSettings().empty());
  // Reset does not cover fullscreen, so it is put back here.
  kuv::cvar::ResetToDefault("fullscreen");
}

TEST_F(PendingSettingsTest, TheConfiguredWindowSizeReadsThePendingValues) {
  struct Case {
    const char* what;
    SettingGroup group;
    WindowSize size;
  };
  // Each source counts only as a pair of positive numbers: the window size first, then the video
  // mode, then 1280 x 720. A width of 1600 without a height is therefore passed over, and the
  // video mode gives 1920 x 1080.
  const Case cases[] = {
      {"the defaults", {}, {1280, 720}},
      {"a window size", {{"window_width", "1600"}, {"window_height", "900"}}, {1600, 900}},
      {"half a window size",
       {{"window_width", "1600"}, {"video_mode_width", "1920"}, {"video_mode_height", "1080"}},
       {1920, 1080}},
      {"a negative width", {{"window_width", "-5"}, {"window_height", "900"}}, {1280, 720}},
      {"empty video mode", {{"video_mode_width", ""}, {"video_mode_height", ""}}, {1280, 720}},
      {"text that is no number", {{"window_width", "abc"}, {"window_height", "900"}}, {1280, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiscardPendingSettings();
    StageSettingGroup("window_size", c.group);
    EXPECT_EQ(ConfiguredWindowSize(), c.size);
  }
  DiscardPendingSettings();
  EXPECT_EQ(ConfiguredRenderSize(), (WindowSize{1920, 1080}));
}

}  // namespace
}  // namespace qel
