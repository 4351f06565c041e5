/*
 * The settings dialog is tested from opening to close: what it saves, when it asks for a restart,
 * how a window size is confirmed or reverted, and how its window is laid out. The fixture's
 * callbacks stand for the game and record what the dialog asks of it, while settings go through
 * the registry and the pending list. Those two outlive a test, so they are cleared before and
 * after each one. Most results show only after a drawn frame, a close or a restart attempt,
 * because that is when the dialog acts.
 */
#include "settings/settings_dialog.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kuv/cvar.h"
#include "kuv/runtime_options.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "settings/pending_settings.h"
#include "settings/relaunch_program.h"
#include "settings/settings_colours.h"
#include "settings/settings_save.h"
#include "test_support/temp_dir.h"

namespace qel {
namespace {

// Binary mode keeps line endings as written, since the tests compare whole files. A missing file
// reads as empty, so existence has to be checked separately.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered in this program: the file is written from the registry.
    static_cast<void>(FLAGS_audio_mute_storage_());
    static_cast<void>(FLAGS_window_width_storage_());
    DiscardPendingSettings();
    ForgetSettingsAppliedByUserForTest();
    ResetUserSettingsSaveForTest();
    ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "false"));
  }
  // Dialogs are locals of the test bodies and are gone by now, so the recorded pointer is cleared
  // too. A test that changes a flag not named here has to reset it itself.
  void TearDown() override {
    DiscardPendingSettings();
    ForgetSettingsAppliedByUserForTest();
    ResetUserSettingsSaveForTest();
    for (const char* name : {"audio_mute", "window_width", "window_height", "video_mode_width", "video_mode_height"}) {
      kuv::cvar::ResetToDefault(name);
    }
    SetOpenSettingsDialog(nullptr);
  }

  // The callbacks hold the fixture's address and count into its members, so a dialog that uses
  // them must not outlive the fixture.
  SettingsCallbacks Callbacks() {
    SettingsCallbacks callbacks;
    callbacks.on_closed = [this] { ++closed; };
    callbacks.restart = [this] {
      ++restarts;
      return RelaunchProgram({"qelvane_settings_dialog_tests.exe"}, {});
    };
    callbacks.window_pixel_height = [] { return 720.0f; };
    // The user's mute is kept apart from the audio_mute flag, so a test can set the two to
    // different values and see which one is saved.
    callbacks.audio_muted = [this] { return user_muted; };
    callbacks.set_audio_muted = [this](bool muted) { user_muted = muted; };
    callbacks.game_paused = [] { return true; };
    callbacks.version_text = "0.3.0-beta+7a1c0d2";
    callbacks.upscaler_status = [] { return std::string("not available"); };
    callbacks.resize_window = [this](int width, int height) { resizes.push_back({width, height}); };
    return callbacks;
  }

  void DrawFrame() { drawer.Draw(kuv::ui::AppUIDrawContext(nullptr, 1280, 720)); }

  // Members are destroyed in reverse order: the drawer goes first, then the folder with the files.
  test::TempDir folder;
  kuv::ui::ImGuiDrawer drawer{nullptr, 64};
  int closed = 0;
  int restarts = 0;
  std::vector<WindowSize> resizes;
  bool user_muted = false;
};

TEST_F(SettingsDialogTest, ClosingSavesTheUsersMuteAndNotifiesOnce) {
  const auto config = folder.path() / "user" / "qelvane.toml";
  SettingsDialog dialog(&drawer, config, Callbacks(), true);
  SetOpenSettingsDialog(&dialog);
  EXPECT_EQ(dialog.section(), SettingsSection::kDisplay);
  EXPECT_FALSE(dialog.capture().capturing());
  // The registry's defaults; no render size is set in this program.
  EXPECT_EQ(dialog.page_state().custom_window_size, (WindowSize{1280, 720}));
  EXPECT_EQ(dialog.page_state().custom_render_size, (WindowSize{1920, 1080}));
  DrawFrame();
  DrawFrame();
  EXPECT_FALSE(dialog.capture().interacting);
  EXPECT_TRUE(drawer.HasDialog(&dialog));

  // The menu silences the game: the registry holds its mute, the user's own
  // choice is the callback's, and the user changed it.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "true"));
  user_muted = true;
  // The flag now says false and the user's choice says true. The file below must hold true, which
  // shows that the callback's value is the one saved.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "false"));
  dialog.RequestClose();
  // The second request must do nothing: closed stays at 1.
  dialog.RequestClose();

  EXPECT_EQ(closed, 1);
  EXPECT_EQ(OpenSettingsDialog(), nullptr);
  EXPECT_FALSE(drawer.HasDialog(&dialog));
  EXPECT_EQ(ReadFile(config), "# QELVANE settings\naudio_mute = true\n");
}

TEST_F(SettingsDialogTest, ClosingWithoutAChangeLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    const char* found;  // null: no file
  };
  // The damaged file matters because its value cannot be read as a boolean. With no change to
  // save, it must be neither rewritten nor set aside as a .damaged copy.
  const Case cases[] = {
      {"no file", nullptr},
      {"a sound file", "# mine\naudio_mute = false\n\n[log_levels]\ncore = \"debug\"\n"},
      {"a damaged file", "audio_mute = fals\n\n[log_levels]\ncore = \"debug\"\n"},
  };
  for (const Case& c : cases) {
    const auto config = folder.path() / c.what / "qelvane.toml";
    if (c.found) {
      std::filesystem::create_directories(config.parent_path());
      std::ofstream(config, std::ios::binary) << c.found;
    }
    SettingsDialog dialog(&drawer, config, Callbacks(), false);
    SetOpenSettingsDialog(&dialog);
    DrawFrame();
    // The menu's own mute is no change of the user's.
    ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "true"));
    dialog.RequestClose();
    // Existence is compared first, because an empty read would not tell a missing file from an
    // empty one.
    EXPECT_EQ(std::filesystem::exists(config), c.found != nullptr) << c.what;
    if (c.found) {
      EXPECT_EQ(ReadFile(config), c.found) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(config.string() + ".damaged")) << c.what;
    // The next case's dialog must again start from an unmuted registry.
    ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "false"));
  }
}

TEST_F(SettingsDialogTest, ClosingLeavesAnotherOpenDialogRecorded) {
  SettingsDialog first(&drawer, folder.path() / "a.toml", Callbacks(), false);
  SettingsDialog second(&drawer, folder.path() / "b.toml", Callbacks(), false);
  SetOpenSettingsDialog(&second);
  // The first dialog is not the recorded one, so its close must leave the record alone. Only the
  // close of the second clears it.
  first.RequestClose();
  EXPECT_EQ(OpenSettingsDialog(), &second);
  second.RequestClose();
  EXPECT_EQ(OpenSettingsDialog(), nullptr);
  EXPECT_EQ(closed, 2);
}

TEST_F(SettingsDialogTest, RestartWithoutTheProgramFailsAndTheDialogStays) {
  // The test's own folder holds no qelvane.exe.
  const auto config = folder.path() / "qelvane.toml";
  SettingsDialog dialog(&drawer, config, Callbacks(), false);
  user_muted = true;
  // The order is save, then restart, then the error text. A failed restart must not count as a
  // close, so on_closed is not called.
  dialog.RestartNow();

  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(dialog.restart_error().starts_with("Could not restart the game: ")) << dialog.restart_error();
  // Being longer than the prefix proves that a reason follows it.
  EXPECT_GT(dialog.restart_error().size(), std::string("Could not restart the game: ").size());
  // The change was saved before the restart was tried.
  EXPECT_EQ(ReadFile(config), "# QELVANE settings\naudio_mute = true\n");
  EXPECT_TRUE(dialog.is_open());
  EXPECT_EQ(closed, 0);
  DrawFrame();
  EXPECT_TRUE(dialog.is_open());
}

TEST_F(SettingsDialogTest, AFailedSaveIsShownInTheFooter) {
  // A folder stands where the file would go: nothing can be moved over it.
  const auto config = folder.path() / "qelvane.toml";
  // The folder is given content because an empty one might still be replaced or removed by the
  // save.
  std::filesystem::create_directories(config / "inside");
  SettingsDialog dialog(&drawer, config, Callbacks(), false);
  DrawFrame();
  user_muted = true;
  // RestartNow is used because it saves and, as the restart fails here, leaves the dialog open to
  // show the result.
  dialog.RestartNow();
  EXPECT_TRUE(dialog.save_failed());
  DrawFrame();
  EXPECT_TRUE(dialog.is_open());
  // The next save that works clears it.
  std::filesystem::remove_all(config);
  // Nothing is changed between the two attempts. The mute must therefore still count as unsaved
  // after the failure, or this save would write no line for it.
  dialog.RestartNow();
  EXPECT_FALSE(dialog.save_failed());
  EXPECT_EQ(ReadFile(config), "# QELVANE settings\naudio_mute = true\n");
}

TEST_F(SettingsDialogTest, TheMuteIsComparedWithItsRegisteredDefault) {
  // A build whose sound starts muted: the user's unmute must be written.
  kuv::cvar::FlagRegistrar::apply_("audio_mute", [](kuv::cvar::FlagEntry& entry) { entry.default_value = "true"; });
  const auto config = folder.path() / "qelvane.toml";
  user_muted = true;
  SettingsDialog dialog(&drawer, config, Callbacks(), false);
  user_muted = false;
  dialog.RequestClose();
  // The default is put back before the check, as TearDown resets the flag to whatever default is
  // registered.
  kuv::cvar::FlagRegistrar::apply_("audio_mute", [](kuv::cvar::FlagEntry& entry) { entry.default_value = "false"; });
  EXPECT_EQ(ReadFile(config), "# QELVANE settings\naudio_mute = false\n");
}

TEST_F(SettingsDialogTest, TheFooterCountsThePendingGroups) {
  SettingsDialog dialog(&drawer, folder.path() / "qelvane.toml", Callbacks(), false);
  DrawFrame();
  EXPECT_EQ(dialog.FooterStatusText(), "Changes apply immediately and are saved when you resume.");
  StageSetting("window_width", "1600");
  DrawFrame();
  EXPECT_EQ(dialog.FooterStatusText(), "Restart to apply 1 change");
  // A group counts as one change however many keys it holds: one single setting plus this pair
  // gives 2, not 3.
  StageSettingGroup("window_size", {{"window_height", "900"}, {"video_mode_height", "900"}});
  DrawFrame();
  EXPECT_EQ(dialog.FooterStatusText(), "Restart to apply 2 changes");
  DiscardPendingSettings();
  DrawFrame();
  EXPECT_EQ(dialog.FooterStatusText(), "Changes apply immediately and are saved when you resume.");
}

// The lowest edge of what the settings window filled in this colour.
float LowestEdgeOfColour(ImGuiContext* context, ImVec4 colour) {
  // The drawer has an ImGui context of its own. It is made current for the lookup, and the
  // caller's is put back at the end.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(context);
  // ImGui multiplies the style's alpha into a colour before packing it into a vertex. Without the
  // same step here no vertex would match.
  colour.w *= ImGui::GetStyle().Alpha;
  const ImU32 packed = ImGui::ColorConvertFloat4ToU32(colour);
  // Y grows downwards, so the largest y is the lowest edge. A result of -1 means that the colour
  // was not found or the window does not exist.
  float lowest = -1.0f;
  if (const ImGuiWindow* window = ImGui::FindWindowByName("##qel_settings")) {
    for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) {
      if (vertex.col == packed) lowest = std::max(lowest, vertex.pos.y);
    }
  }
  ImGui::SetCurrentContext(previous);
  return lowest;
}

TEST_F(SettingsDialogTest, RestartNowSitsOnTheFooterRowBesideResume) {
  SettingsDialog dialog(&drawer, folder.path() / "qelvane.toml", Callbacks(), false);
  // A pending change is needed for the footer to offer the restart button.
  StageSetting("window_width", "1600");
  DrawFrame();
  DrawFrame();
  ImVec4 accent = kSettingsAccent, warning = kSettingsWarning;
  // The alpha has to equal that of the buttons' fill, since the search compares the packed colour
  // exactly.
  accent.w = warning.w = 0.85f;
  const float resume = LowestEdgeOfColour(drawer.context(), accent);
  const float restart = LowestEdgeOfColour(drawer.context(), warning);
  ASSERT_GT(resume, 0.0f);
  ASSERT_GT(restart, 0.0f);
  EXPECT_NEAR(restart, resume, 0.5f) << "both buttons are as tall as the row and start at its top";
}

// In windowed mode the window takes the size at once: the values are live,
// nothing waits for a restart and the footer asks for none.
TEST_F(SettingsDialogTest, AWindowSizeAppliesAtOnceWithItsVideoModeAndRevertsToTheFirst) {
  SettingsDialog dialog(&drawer, folder.path() / "qelvane.toml", Callbacks(), false);
  DrawFrame();
  // The video mode is the 16:9 size for the window's height: 768 x 16 / 9 is 1365 after rounding.
  // For the later 2560 x 1080 it is 1920 x 1080.
  dialog.SetWindowSize(1024, 768);
  EXPECT_EQ(LiveSettingValue("window_width"), "1024");
  EXPECT_EQ(LiveSettingValue("video_mode_width"), "1365");
  EXPECT_EQ(LiveSettingValue("video_mode_height"), "768");
  EXPECT_FALSE(PendingSettings().contains("window_size"));
  EXPECT_EQ(CountPendingSettingChanges(), 0);
  EXPECT_TRUE(dialog.keep_prompt().active());
  dialog.SetWindowSize(2560, 1080);
  EXPECT_EQ(ReadSettingValue("window_width"), "2560");
  EXPECT_EQ(ReadSettingValue("video_mode_width"), "1920");
  DrawFrame();
  // False means revert. Two changes were made under one prompt, so the window goes back to 1280 x
  // 720 and not to the 1024 x 768 in between.
  dialog.AnswerKeepDisplayPrompt(false);
  // Back to the size before the first change, with nothing pending.
  EXPECT_EQ(resizes, (std::vector<WindowSize>{{1024, 768}, {2560, 1080}, {1280, 720}}));
  EXPECT_FALSE(PendingSettings().contains("window_size"));
  EXPECT_FALSE(dialog.keep_prompt().active());

  EXPECT_EQ(LiveSettingValue("window_width"), DefaultSettingText("window_width"));

  // Kept: the size stays, and a later revert restores it.
  dialog.SetWindowSize(1920, 1080);
  // Keeping makes 1920 x 1080 the new starting point, so the revert after 800 x 600 returns there
  // and not to the default.
  dialog.AnswerKeepDisplayPrompt(true);
  dialog.SetWindowSize(800, 600);
  EXPECT_EQ(ReadSettingValue("video_mode_width"), "1280");
  dialog.AnswerKeepDisplayPrompt(false);
  EXPECT_EQ(LiveSettingValue("window_width"), "1920");
  EXPECT_EQ(resizes.back(), (WindowSize{1920, 1080}));

  // Borderless: the size waits for the next start, and the window stays.
  ApplyDisplayMode(1);
  dialog.SetWindowSize(1600, 900);
  // The two readers differ while a value is pending: ReadSettingValue gives the staged 1600,
  // LiveSettingValue the 1920 still in force.
  EXPECT_EQ(ReadSettingValue("window_width"), "1600");
  EXPECT_EQ(LiveSettingValue("window_width"), "1920");
  EXPECT_TRUE(HasPendingSettingChange("window_size"));
  EXPECT_EQ(resizes.back(), (WindowSize{1920, 1080}));
  // The display mode is not among the flags that TearDown names, so the test returns to windowed
  // mode itself.
  ApplyDisplayMode(0);
  for (const char* name : {"window_width", "window_height", "video_mode_width", "video_mode_height"}) {
    kuv::cvar::ResetToDefault(name);
  }
}

TEST_F(SettingsDialogTest, ClosingDuringTheConfirmationRevertsThenSaves) {
  const auto config = folder.path() / "qelvane.toml";
  SettingsDialog dialog(&drawer, config, Callbacks(), false);
  SetOpenSettingsDialog(&dialog);
  DrawFrame();
  dialog.SetWindowSize(1600, 900);
  user_muted = true;
  DrawFrame();
  dialog.RequestClose();
  // Closing counts as not keeping the size. The revert comes before the save, so the file holds
  // the mute and no window size.
  EXPECT_EQ(resizes, (std::vector<WindowSize>{{1600, 900}, {1280, 720}}));
  EXPECT_EQ(ReadFile(config), "# QELVANE settings\naudio_mute = true\n");
  EXPECT_EQ(closed, 1);
}

TEST_F(SettingsDialogTest, SavingWritesThePendingAndTheAppliedValues) {
  const auto config = folder.path() / "qelvane.toml";
  std::filesystem::create_directories(folder.path());
  std::ofstream(config, std::ios::binary) << "# mine\nvideo_mode_height = 1080\n";
  SettingsDialog dialog(&drawer, config, Callbacks(), false);
  // The group covers both outcomes of a save: 1920 differs from the default and gets a line, while
  // 720 equals it and so removes the line with 1080. The user's own comment line stays.
  StageSettingGroup("window_size", {{"window_width", "1920"}, {"video_mode_height", "720"}});
  dialog.RequestClose();
  // The default removes its line; the pending width is written bare.
  EXPECT_EQ(ReadFile(config), "# mine\nwindow_width = 1920\n");
  // Pending values stay pending after the close.
  EXPECT_EQ(ReadSettingValue("window_width"), "1920");
}

TEST_F(SettingsDialogTest, AnOptionAppliedAtOnceIsSavedWithItsValueAtTheClose) {
  const auto config = folder.path() / "qelvane.toml";
  SettingsDialog dialog(&drawer, config, Callbacks(), false);
  StageSetting("mnk_mouse", "false");
  EXPECT_EQ(kuv::cvar::GetFlagByName("mnk_mouse"), "false");
  // Changed again elsewhere (a key binding) before the close.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("log_verbose", "1"));
  StageSetting("log_verbose", "0");
  // The flag is staged as 0 and then set to 1 behind the dialog's back. The save must read the
  // value at the close, so it writes true and not the staged value.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("log_verbose", "1"));
  dialog.RequestClose();
  EXPECT_EQ(ReadFile(config), "# QELVANE settings\nlog_verbose = true\nmnk_mouse = false\n");
  kuv::cvar::ResetToDefault("mnk_mouse");
  kuv::cvar::ResetToDefault("log_verbose");
}

TEST_F(SettingsDialogTest, TheKeysOfOneRunAreNeverSaved) {
  const auto config = folder.path() / "qelvane.toml";
  SettingsDialog dialog(&drawer, config, Callbacks(), false);
  const std::string log_file = kuv::cvar::GetFlagByName("log_file");
  StageSetting("log_file", "Z:/tmp/one-run.log");
  StageSetting("game_data_root", "Z:/games/one-run");
  // This ordinary option shows that a save took place; without it, an absent log_file line would
  // prove nothing.
  StageSetting("mnk_mouse", "false");
  dialog.RequestClose();
  EXPECT_EQ(ReadFile(config), "# QELVANE settings\nmnk_mouse = false\n");
  // The log file goes back to the value it had on entry, which need not be its default.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("log_file", log_file));
  kuv::cvar::ResetToDefault("game_data_root");
  kuv::cvar::ResetToDefault("mnk_mouse");
}

TEST_F(SettingsDialogTest, TheWindowFollowsTheUiScaleAndStaysCentred) {
  struct Case {
    float pixels;  // the window's height in pixels
    int width;     // ImGui's display
    int height;
    ImVec2 size;
  };
  // The window takes the scaled size unless the display's share is smaller. In the first case the
  // share is about 1203 x 662, above 885 x 585, so the scale decides; in the last case the share
  // does.
  const Case cases[] = {
      // 720 px: scale 0.75, so 1180 x 780 shrinks to 885 x 585.
      {720.0f, 1280, 720, ImVec2(885.0f, 585.0f)},
      // 2160 px on a 1080-unit display: scale 1, the display's share is smaller.
      {2160.0f, 1920, 1080, ImVec2(1180.0f, 780.0f)},
      // A small window: 94 % and 92 % of the display.
      {400.0f, 800, 400, ImVec2(752.0f, 368.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixels);
    SettingsCallbacks callbacks = Callbacks();
    callbacks.window_pixel_height = [&c] { return c.pixels; };
    SettingsDialog dialog(&drawer, folder.path() / "qelvane.toml", std::move(callbacks), false);
    for (int frame = 0; frame < 2; ++frame) drawer.Draw(kuv::ui::AppUIDrawContext(nullptr, c.width, c.height));
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(drawer.context());
    const ImGuiWindow* window = ImGui::FindWindowByName("##qel_settings");
    ASSERT_NE(window, nullptr);
    EXPECT_NEAR(window->Size.x, c.size.x, 0.5f);
    EXPECT_NEAR(window->Size.y, c.size.y, 0.5f);
    // Position plus half the size is the window's centre, which must be half the display on each
    // axis.
    EXPECT_NEAR(window->Pos.x + 0.5f * window->Size.x, 0.5f * static_cast<float>(c.width), 0.5f);
    EXPECT_NEAR(window->Pos.y + 0.5f * window->Size.y, 0.5f * static_cast<float>(c.height), 0.5f);
    ImGui::SetCurrentContext(previous);
    dialog.RequestClose();
  }
}

TEST_F(SettingsDialogTest, ResettingAudioGoesThroughTheUsersMute) {
  user_muted = true;
  SettingsDialog dialog(&drawer, folder.path() / "qelvane.toml", Callbacks(), false);
  dialog.SelectSection(SettingsSection::kAudio);
  DrawFrame();
  // The user's choice lives behind the callback, so resetting the flag alone would leave
  // user_muted at true.
  dialog.ResetSection(SettingsSection::kAudio);
  EXPECT_FALSE(user_muted);
  // Every section draws its page.
  for (std::int32_t i = 0; i < kSettingsSectionCount; ++i) {
    dialog.SelectSection(static_cast<SettingsSection>(i));
    DrawFrame();
  }
  EXPECT_TRUE(dialog.is_open());
}

}  // namespace
}  // namespace qel
