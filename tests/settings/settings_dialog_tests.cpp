#include "settings/settings_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kuv/cvar.h"
#include "kuv/runtime_options.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "settings/relaunch_program.h"
#include "test_support/temp_dir.h"

namespace qel {
namespace {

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
    ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "false"));
  }
  void TearDown() override {
    kuv::cvar::ResetToDefault("audio_mute");
    SetOpenSettingsDialog(nullptr);
  }

  SettingsCallbacks Callbacks() {
    SettingsCallbacks callbacks;
    callbacks.on_closed = [this] { ++closed; };
    callbacks.restart = [this] {
      ++restarts;
      return RelaunchProgram();
    };
    callbacks.window_pixel_height = [] { return 720.0f; };
    callbacks.audio_muted = [this] { return user_muted; };
    callbacks.set_audio_muted = [this](bool muted) { user_muted = muted; };
    callbacks.game_paused = [] { return true; };
    callbacks.version_text = "0.3.0-beta+7a1c0d2";
    callbacks.upscaler_status = [] { return std::string("not available"); };
    return callbacks;
  }

  void DrawFrame() { drawer.Draw(kuv::ui::AppUIDrawContext(nullptr, 1280, 720)); }

  test::TempDir folder;
  kuv::ui::ImGuiDrawer drawer{nullptr, 64};
  int closed = 0;
  int restarts = 0;
  bool user_muted = false;
};

TEST_F(SettingsDialogTest, ClosingSavesTheUsersMuteAndNotifiesOnce) {
  const auto config = folder.path() / "user" / "qelvane.toml";
  SettingsDialog dialog(&drawer, config, Callbacks(), true);
  SetOpenSettingsDialog(&dialog);
  EXPECT_EQ(dialog.page(), SettingsDialog::Page::kDisplay);
  EXPECT_FALSE(dialog.capture().capturing());
  // The registry's defaults; no render size is set in this program.
  EXPECT_EQ(dialog.window_size().width, 1280);
  EXPECT_EQ(dialog.window_size().height, 720);
  EXPECT_EQ(dialog.render_size().width, 1920);
  EXPECT_EQ(dialog.render_size().height, 1080);
  DrawFrame();
  DrawFrame();
  EXPECT_FALSE(dialog.capture().interacting);
  EXPECT_TRUE(drawer.HasDialog(&dialog));

  // The menu silences the game: the registry holds its mute, the user's own
  // choice is the callback's, and the user changed it.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "true"));
  user_muted = true;
  ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "false"));
  dialog.RequestClose();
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
    EXPECT_EQ(std::filesystem::exists(config), c.found != nullptr) << c.what;
    if (c.found) {
      EXPECT_EQ(ReadFile(config), c.found) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(config.string() + ".damaged")) << c.what;
    ASSERT_TRUE(kuv::cvar::SetFlagByName("audio_mute", "false"));
  }
}

TEST_F(SettingsDialogTest, ClosingLeavesAnotherOpenDialogRecorded) {
  SettingsDialog first(&drawer, folder.path() / "a.toml", Callbacks(), false);
  SettingsDialog second(&drawer, folder.path() / "b.toml", Callbacks(), false);
  SetOpenSettingsDialog(&second);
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
  dialog.RestartNow();

  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(dialog.restart_error().starts_with("Could not restart the game: ")) << dialog.restart_error();
  EXPECT_GT(dialog.restart_error().size(), std::string("Could not restart the game: ").size());
  // The change was saved before the restart was tried.
  EXPECT_EQ(ReadFile(config), "# QELVANE settings\naudio_mute = true\n");
  EXPECT_TRUE(dialog.is_open());
  EXPECT_EQ(closed, 0);
  DrawFrame();
  EXPECT_TRUE(dialog.is_open());
}

}  // namespace
}  // namespace qel
