/*
 * The key and pad editors of the Controls page are drawn without a dialog and operated by
 * simulated clicks. A test finds a button by its ImGui ID, clicks it, then checks the capture
 * state, the stored binding or the text on the page. Capture and page state live in the fixture
 * and carry over from frame to frame, while the bindings are in the registry and are reset around
 * each test.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>

#include "app_options.h"
#include "keys/binding_capture.h"
#include "kuv/cvar.h"
#include "settings/pending_settings.h"
#include "settings/settings_dialog.h"
#include "settings/settings_page_host.h"
#include "settings/settings_pad_capture.h"
#include "test_support/imgui_frames.h"

namespace qel {
namespace {

// The Controls page in a display tall enough to hold all of it, clicked
// with the mouse like a user would.
class SettingsEditorsDrawTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    kuv::cvar::ResetToDefault("qel_pad_remap_p1");
    ResetKeyBindings();
    DiscardPendingSettings();
    ForgetSettingsAppliedByUserForTest();
  }

  // The host is rebuilt for each frame around the fixture's members, so a test can change
  // pad_connected between frames and the next draw sees it.
  void Draw() {
    SettingsPageHost host{rows, capture, state, pads, callbacks, settings_path};
    host.pad_connected = pad_connected;
    DrawSettingsPageOf(3, host);
  }

  // A button of one row of a table of the page.
  static ImGuiID ButtonId(const char* table, const std::string& row, const char* label) {
    // This repeats the ID stack of the page: table, row, then label. It must run inside a frame
    // with the page's window current, and a change to the page's nesting must be made here too.
    ImGui::PushOverrideID(ImGui::GetID(table));
    ImGui::PushID(row.c_str());
    const ImGuiID id = ImGui::GetID(label);
    ImGui::PopID();
    ImGui::PopID();
    return id;
  }
  static ImGuiID PadButton(int slot, const char* label) {
    ImGui::PushOverrideID(ImGui::GetID("##pad_mapping"));
    // Pad rows are keyed by the slot number; ImGui hashes an integer differently from its text, so
    // ButtonId cannot find them.
    ImGui::PushID(slot);
    const ImGuiID id = ImGui::GetID(label);
    ImGui::PopID();
    ImGui::PopID();
    return id;
  }

  // Clicks the item that `find` names: keyboard focus on it tells where it is.
  void Click(const std::function<ImGuiID()>& find) {
    ImVec2 centre;
    frames.Frame([&] {
      // Focused before it is drawn, the item stores its rectangle.
      const ImGuiID id = find();
      ImGuiWindow* window = ImGui::GetCurrentWindow();
      ImGui::SetFocusID(id, window);
      Draw();
      ASSERT_EQ(ImGui::GetFocusID(), id);
      // ImGui keeps the focused item's rectangle relative to its window, while the mouse needs a
      // position on the screen.
      centre = ImGui::WindowRectRelToAbs(window, window->NavRectRel[0]).GetCenter();
    });
    frames.Click(centre, [&] { Draw(); });
  }

  std::string Text() {
    std::string text;
    frames.Frame([&] {
      ImGui::LogToBuffer();
      Draw();
      // The text is copied before LogFinish, which empties the buffer.
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  }

  test::ImGuiFrames frames{ImVec2(1280.0f, 2600.0f)};
  SettingsRowContext rows{{1.0f, 1.0f}};
  SettingsCaptureState capture;
  SettingsPageState state;
  SettingsPadNavigator pads;
  SettingsCallbacks callbacks;
  std::filesystem::path settings_path{L"C:/q/qelvane.toml"};
  bool pad_connected = false;
};

TEST_F(SettingsEditorsDrawTest, SetNeedsAControllerAndOneCaptureAtATime) {
  Click([] { return PadButton(0, "Set"); });
  EXPECT_EQ(capture.pad_capture_index, -1) << "no controller";

  pad_connected = true;
  Click([] { return PadButton(0, "Set"); });
  EXPECT_EQ(capture.pad_capture_index, 0);
  EXPECT_EQ(state.pad_capture_player, 0);
  const std::string text = Text();
  EXPECT_NE(text.find("Press a button (8 s, Esc cancels)"), std::string::npos);
  EXPECT_NE(text.find("Cancel"), std::string::npos);
  // While it runs, no key capture starts and no other slot's capture.
  Click([] { return ButtonId("##key_bindings", "kbm_fire", "Add"); });
  EXPECT_TRUE(capture.capture_option.empty());
  Click([] { return PadButton(1, "Set"); });
  EXPECT_EQ(capture.pad_capture_index, 0);
  // The slot that is being captured offers Cancel, which sets the index back to -1 without waiting
  // for the time limit.
  Click([] { return PadButton(0, "Cancel"); });
  EXPECT_EQ(capture.pad_capture_index, -1);
}

TEST_F(SettingsEditorsDrawTest, AddThenSetTakeTheNextKey) {
  struct Step {
    const char* button;
    const char* key;
    bool shift;
    const char* value;
  };
  // The steps build on each other, starting from the default Q. Adding Shift+Q extends the list,
  // adding Q again changes nothing because it is already there, and Set replaces the whole list
  // with Q.
  const Step steps[] = {
      {"Add", "Q", true, "Q,Shift+Q"},
      {"Add", "Q", false, "Q,Shift+Q"},
      {"Set", "Q", false, "Q"},
  };
  // With a controller present, only the running key capture can be what stops the pad's Set below.
  pad_connected = true;
  for (const Step& step : steps) {
    Click([&] { return ButtonId("##key_bindings", "kbm_next_weapon", step.button); });
    ASSERT_EQ(capture.capture_option, "kbm_next_weapon") << step.button;
    EXPECT_EQ(capture.capture_replaces, std::string(step.button) == "Set");
    EXPECT_NE(Text().find("Press a key (Esc cancels)"), std::string::npos);
    // While a key capture runs, no pad capture starts.
    Click([] { return PadButton(2, "Set"); });
    EXPECT_EQ(capture.pad_capture_index, -1);
    // Shift alone keeps the prompt.
    EXPECT_TRUE(CaptureBindingKey(capture, "Shift", true, false, false, false));
    EXPECT_EQ(capture.capture_option, "kbm_next_weapon");
    EXPECT_TRUE(CaptureBindingKey(capture, step.key, step.shift, false, false, false));
    EXPECT_TRUE(capture.capture_option.empty());
    EXPECT_EQ(kuv::cvar::GetFlagByName("kbm_next_weapon"), step.value) << step.button;
  }
}

// Clearing is not a reset: the slot holds kUnbound and the key option an empty string, and the
// page names both as unbound instead of showing their defaults.
TEST_F(SettingsEditorsDrawTest, ClearLeavesAButtonThatDoesNothing) {
  Click([] { return PadButton(3, "Clear"); });
  EXPECT_EQ(PadRemapSlot(LoadPadRemap(0), 3), kUnbound);
  EXPECT_NE(Text().find("Buttons that do nothing: y"), std::string::npos);
  Click([] { return ButtonId("##key_bindings", "kbm_jump", "Clear"); });
  EXPECT_EQ(kuv::cvar::GetFlagByName("kbm_jump"), "");
  EXPECT_NE(Text().find("(unbound)"), std::string::npos);
}

}  // namespace
}  // namespace qel
