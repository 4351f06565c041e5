/*
 * Changes from the Controls editors and from a controller go through a SettingsDialog and are then
 * checked in the saved file, the stored mapping and the drawer. Each test builds a dialog on the
 * fixture's drawer, changes its capture state or a setting, and draws frames where the dialog has
 * to react. Bindings, the pad mapping and the record of the open dialog outlive a test, so the
 * fixture puts them back.
 */
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app_options.h"
#include "keys/binding_capture.h"
#include "kuv/cvar.h"
#include "settings/pending_settings.h"
#include "kuv/ui/imgui_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "settings/settings_dialog.h"
#include "settings/settings_pad_capture.h"
#include "test_support/temp_dir.h"

namespace qel {
namespace {

// The dialog's own frames, drawn by the runtime's drawer without a window.
class SettingsDialogPadsTest : public testing::Test {
 protected:
  void TearDown() override {
    kuv::cvar::ResetToDefault("qel_pad_remap_p1");
    ResetKeyBindings();
    ForgetSettingsAppliedByUserForTest();
    SetOpenSettingsDialog(nullptr);
  }
  void DrawFrame() { drawer.Draw(kuv::ui::AppUIDrawContext(nullptr, 1280, 720)); }

  test::TempDir folder;
  kuv::ui::ImGuiDrawer drawer{nullptr, 64};
};

// A file that cannot be opened reads as an empty string, so a check that some text is absent also
// passes when there is no file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(SettingsDialogPadsTest, TheEditorsChangesAreSavedWhenTheDialogCloses) {
  struct Case {
    const char* what;
    const char* file_before;
    std::function<void(SettingsDialog&)> change;
    const char* saved;    // a line the file then holds
    const char* dropped;  // a line it no longer holds
  };
  const Case cases[] = {
      {"a captured key", "",
       [](SettingsDialog& dialog) {
         dialog.capture().capture_option = "kbm_fire";
         dialog.capture().capture_replaces = true;
         CaptureBindingKey(dialog.capture(), "W", false, false, false, false);
       },
       "kbm_fire = \"W\"", nullptr},
      {"a controller mapping", "",
       [](SettingsDialog&) { StorePadRemap(0, ParsePadRemap("a=b,b=a")); },
       "qel_pad_remap_p1 = ", nullptr},
      {"the key reset", "kbm_fire = \"W\"\n",
       [](SettingsDialog&) {
         // The registry first gets the same binding as the file, so the reset has something to
         // take away and the close has a line to drop.
         kuv::cvar::SetFlagByName("kbm_fire", "W");
         ResetKeyBindings();
       },
       nullptr, "kbm_fire"},
  };
  for (const Case& c : cases) {
    ForgetSettingsAppliedByUserForTest();
    const auto config = folder.path() / c.what / "qelvane.toml";
    std::filesystem::create_directories(config.parent_path());
    // An empty string means the case starts with no file. The temporary stream closes at the end
    // of the statement, so the text is on disk before the dialog is built.
    if (*c.file_before) std::ofstream(config, std::ios::binary) << c.file_before;
    SettingsDialog dialog(&drawer, config, {}, false);
    DrawFrame();
    c.change(dialog);
    dialog.RequestClose();
    const std::string saved = ReadFile(config);
    if (c.saved) {
      EXPECT_NE(saved.find(c.saved), std::string::npos) << c.what << ": " << saved;
    }
    if (c.dropped) {
      EXPECT_EQ(saved.find(c.dropped), std::string::npos) << c.what << ": " << saved;
    }
  }
}

TEST_F(SettingsDialogPadsTest, LeavingControlsCancelsAPadCapture) {
  SettingsDialog dialog(&drawer, folder.path() / "qelvane.toml", {}, false);
  dialog.SelectSection(SettingsSection::kControls);
  // Any slot would do: the index has to outlive a frame on Controls and become -1, no capture, on
  // the first frame of another section.
  dialog.capture().pad_capture_index = 4;
  DrawFrame();
  EXPECT_EQ(dialog.capture().pad_capture_index, 4);
  dialog.SelectSection(SettingsSection::kAudio);
  DrawFrame();
  EXPECT_EQ(dialog.capture().pad_capture_index, -1);
  dialog.RequestClose();
}

TEST_F(SettingsDialogPadsTest, AButtonPressedOnAControllerCompletesTheCapture) {
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) GTEST_SKIP() << "no SDL gamepads: " << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  // This clears the description and stores its version, so it must come before the fields are
  // filled in.
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "QELVANE test pad";
  const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(id, 0u) << SDL_GetError();
  SDL_Gamepad* gamepad = SDL_OpenGamepad(id);
  ASSERT_NE(gamepad, nullptr) << SDL_GetError();
  SDL_Joystick* joystick = SDL_GetGamepadJoystick(gamepad);
  {
    // The inner scope destroys the dialog before the gamepad is closed and SDL's gamepad subsystem
    // is shut down.
    SettingsDialog dialog(&drawer, folder.path() / "qelvane.toml", {}, false);
    dialog.SelectSection(SettingsSection::kControls);
    DrawFrame();
    EXPECT_TRUE(dialog.pad_connected());
    // The capture of slot 0 (A) as the editor's Set starts it.
    dialog.capture().pad_capture_index = 0;
    dialog.page_state().pad_capture_player = 0;
    DrawFrame();
    // SDL reports a virtual button's new state at its next joystick update, so a frame must be
    // drawn before the result is checked.
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_EAST, true);
    DrawFrame();
    EXPECT_EQ(dialog.capture().pad_capture_index, -1);
    // The mapping is swapped, not just overwritten: slot 0 takes button 1 and slot 1 gets 0 in
    // return.
    const PadRemap remap = LoadPadRemap(0);
    EXPECT_EQ(PadRemapSlot(remap, 0), 1);
    EXPECT_EQ(PadRemapSlot(remap, 1), 0);
    // The captured press does not also close the dialog, as B otherwise
    // does.
    EXPECT_TRUE(drawer.HasDialog(&dialog));
    // The release makes the later press a new one; the press that ended the capture must not count
    // a second time.
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_EAST, false);
    DrawFrame();
    EXPECT_TRUE(drawer.HasDialog(&dialog));
    // Pressed again, B is the menu's.
    SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_EAST, true);
    DrawFrame();
    EXPECT_FALSE(drawer.HasDialog(&dialog));
  }
  SDL_CloseGamepad(gamepad);
  SDL_DetachVirtualJoystick(id);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

}  // namespace
}  // namespace qel
