/*
 * Drives the settings pages through ImGui frames and checks what they draw, what they write and
 * when they write it. The fixture owns the row context, page state and callbacks, and DrawPage
 * hands them to a new page host in each frame, so a drag or a focus request carries over from one
 * frame to the next. Option values, key bindings and pending settings live outside the fixture,
 * which is why Reset runs before and after each case. Text checks go through PageText, which reads
 * ImGui's log, and mouse checks go through FindItem, which sweeps the pointer down the page.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app_options.h"
#include "kuv/cvar.h"
#include "settings/pending_settings.h"
#include "settings/settings_dialog.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"
#include "test_support/imgui_frames.h"

namespace qel {
namespace {

// Options the cases change; each is put back to its default.
const char* const kTouched[] = {
    "window_width",     "window_height",           "qel_native_unlock_framerate", "qel_fps_cap",
    "qel_native_scene_backend", "qel_native_backend", "qel_native_renderer",     "qel_native_fsr",
    "qel_native_anisotropic_filtering", "qel_menu_pad_chord", "qel_pad_left_deadzone", "qel_pad_remap_p1",
    "kbm_fire",         "qel_mouse_middle",        "qel_kbm",                    "qel_menu_scale",
    "audio_mute",       "qel_native_msaa",         "qel_aspect",                 "present_letterbox",
    "qel_mouse_left",
};

// Matches do not overlap: "aa" is found twice in "aaaa". `part` must not be empty, since the
// search would then resume at the same place for ever.
int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A new case that sets an option must add its name to kTouched, or the value stays set for the
// cases that run after it.
class SettingsPagesDrawTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    for (const char* name : kTouched) kuv::cvar::ResetToDefault(name);
    ResetKeyBindings();
    DiscardPendingSettings();
    ForgetSettingsAppliedByUserForTest();
  }

  // Values such as pad_connected are read again at each call, so a case can change them between
  // two frames.
  void DrawPage(int section) {
    SettingsPageHost host{rows, capture, state, pads, callbacks, settings_path};
    host.pad_connected = pad_connected;
    // Records the request instead of resizing anything, so that a case can tell whether a page
    // asked for a new window size.
    host.set_window_size = [this](int width, int height) { window_sizes.emplace_back(width, height); };
    DrawSettingsPageOf(section, host);
  }

  // The texts one frame of the page draws.
  std::string PageText(int section) {
    std::string text;
    frames.Frame([&] {
      ImGui::LogToBuffer();
      DrawPage(section);
      // The text has to be copied here: LogFinish clears the log buffer.
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  }

  // The point of the control column at which the item `id` is hovered.
  ImVec2 FindItem(ImGuiID id, const std::function<void()>& draw) {
    // Works by trial: the pointer moves down in steps of 3 pixels, with one frame drawn at each
    // stop, until ImGui reports `id` as hovered. `draw` must therefore submit the same item in
    // each frame.
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    for (float y = 2.0f; y < display.y; y += 3.0f) {
      // Three quarters of the width falls in the control column, which starts at 42 percent of the
      // row unless a long label pushes it further right.
      const ImVec2 at(display.x * 0.75f, y);
      // The event is queued and takes effect when the next frame begins, so it has to come before
      // Frame.
      ImGui::GetIO().AddMousePosEvent(at.x, at.y);
      bool hovered = false;
      frames.Frame([&] {
        draw();
        hovered = ImGui::GetHoveredID() == id;
      });
      // The pointer is left on the item, so the caller can press the button without moving it
      // first.
      if (hovered) return at;
    }
    ADD_FAILURE() << "no item " << id;
    // ADD_FAILURE does not end the test, so a point still has to be returned; the case goes on and
    // is reported as failed.
    return ImVec2(0.0f, 0.0f);
  }

  test::ImGuiFrames frames;
  SettingsRowContext rows{{1.0f, 1.0f}};
  SettingsCaptureState capture;
  SettingsPageState state;
  SettingsPadNavigator pads;
  SettingsCallbacks callbacks;
  std::filesystem::path settings_path{L"C:/users/q/qelvane.toml"};
  bool pad_connected = false;
  std::vector<std::pair<int, int>> window_sizes;
};

TEST_F(SettingsPagesDrawTest, EveryPageLeavesTheImGuiStacksAsItFoundThem) {
  // Indexed by section. Sections 5 and 6 are both expected to open with "Advanced".
  const char* const headings[] = {"Display", "Graphics", "Performance", "Controller", "Audio", "Advanced", "Advanced"};
  for (int section = 0; section < 7; ++section) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    std::string text;
    frames.Frame([&] {
      ImGui::LogToBuffer();
      // A window keeps its own ID at the bottom of this stack, so the size is compared with the
      // one before the page. The other stacks are expected to be empty again.
      const int ids = g.CurrentWindow->IDStack.Size;
      DrawPage(section);
      text = g.LogBuffer.c_str();
      ImGui::LogFinish();
      EXPECT_EQ(g.CurrentWindow->IDStack.Size, ids) << section;
      EXPECT_EQ(g.ColorStack.Size, 0) << section;
      EXPECT_EQ(g.StyleVarStack.Size, 0) << section;
      EXPECT_EQ(g.DisabledStackSize, 0) << section;
      EXPECT_EQ(g.GroupStack.Size, 0) << section;
      EXPECT_EQ(g.CurrentTable, nullptr) << section;
    });
    // The heading has to be the first text of the page, so anything drawn above it fails here too.
    EXPECT_TRUE(text.starts_with(headings[section])) << section << ": " << text.substr(0, 40);
  }
}

// Help and notes wrap inside the page: on a narrow page no item of any
// page reaches past its right edge, measured by the laid-out widths.
TEST_F(SettingsPagesDrawTest, EveryPageFitsItsWidth) {
  test::ImGuiFrames narrow(ImVec2(560.0f, 4000.0f));
  for (int section = 0; section < 6; ++section) {
    float widest = 0.0f;
    float edge = 0.0f;
    narrow.Frame([&] {
      DrawPage(section);
      const ImGuiWindow* window = ImGui::GetCurrentWindow();
      // CursorMaxPos grows with each item laid out, even one that is clipped away, so it shows an
      // overflow that the visible pixels would hide.
      widest = window->DC.CursorMaxPos.x;
      edge = window->WorkRect.Max.x;
    });
    // The extra pixel allows for rounding of positions.
    EXPECT_LE(widest, edge + 1.0f) << "section " << section;
  }
}

TEST_F(SettingsPagesDrawTest, PagesShowWhatTheOptionsHold) {
  // `options` are set on top of the defaults; `shown` must appear in the text of page `section`
  // and `absent` must not. An empty list checks nothing.
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> options;
    int section;
    std::vector<const char*> shown;
    std::vector<const char*> absent;
  };
  // FSR's balanced mode divides each side by 1.7: 1920 / 1.7 is 1129.4 and 1080 / 1.7 is 635.3,
  // hence 1129 x 635. The values no choice stands for, such as the renderer "world" or the chord
  // "back+x", must still be named on the page. The defaults case is the counterpart of the warning
  // cases: it proves that the icon is not simply there all the time.
  const Case cases[] = {
      {"configured 1280 x 720", {}, 0, {"1280 x 720 (16:9)", "100%"}, {"Custom size"}},
      {"a window of 1366 x 768", {{"window_width", "1366"}, {"window_height", "768"}}, 0, {"Custom", "Custom size"}, {}},
      {"unlocked at cap 100",
       {{"qel_native_unlock_framerate", "true"}, {"qel_fps_cap", "100"}},
       2,
       {"Custom (unlocked, cap 100)"},
       {}},
      {"Direct3D 11 shows the Classic block", {{"qel_native_scene_backend", "d3d11"}}, 1, {"Classic presenter"}, {}},
      {"native on Direct3D 12 hides it", {}, 1, {"Match window"}, {"Classic presenter"}},
      {"FSR balanced in a 1920 x 1080 window",
       {{"qel_native_fsr", "balanced"}, {"window_width", "1920"}, {"window_height", "1080"}},
       1,
       {"Set by FSR (1129 x 635)", "3D scene 1129 x 635, upscaled to 1920 x 1080"},
       {"Custom render size"}},
      {"an unknown renderer", {{"qel_native_renderer", "world"}}, 1, {"Custom (world)"}, {}},
      {"filtering 9", {{"qel_native_anisotropic_filtering", "9"}}, 1, {"Anisotropic 16x"}, {}},
      {"an unknown chord", {{"qel_menu_pad_chord", "back+x"}}, 3, {"Custom (back+x)"}, {}},
      {"a dead zone of 45", {{"qel_pad_left_deadzone", "45"}}, 3, {"45%"}, {}},
      {"no controller back end", {}, 3, {"Controllers start with the game"}, {}},
      {"Y cleared", {{"qel_pad_remap_p1", "y=none"}}, 3, {"Buttons that do nothing: y"}, {}},
      {"the defaults", {}, 3, {"Reset controller mapping to defaults"}, {kWarningIcon, "Buttons that do nothing"}},
      {"W on fire", {{"kbm_fire", "W"}}, 3, {kWarningIcon}, {}},
      {"keyboard and mouse off", {}, 3, {"Turn on keyboard and mouse above to use these."}, {}},
      {"the settings file", {}, 5, {"Settings file: C:/users/q/qelvane.toml"}, {}},
  };
  for (const Case& c : cases) {
    // Without this the options would add up from case to case, and the 1366 x 768 window would
    // still be set for the cases after it.
    Reset();
    // Stops at a refused value, because the page would then show the default and the text checks
    // would mislead.
    for (const auto& [name, value] : c.options) ASSERT_TRUE(kuv::cvar::SetFlagByName(name, value)) << c.what;
    const std::string text = PageText(c.section);
    for (const char* part : c.shown) EXPECT_NE(text.find(part), std::string::npos) << c.what << ": " << part;
    for (const char* part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << c.what << ": " << part;
  }
}

TEST_F(SettingsPagesDrawTest, GarbageValuesAreShownAndNothingIsWrittenUntilTheUserActs) {
  const std::pair<const char*, const char*> garbage[] = {
      {"qel_pad_remap_p1", "a=,=b,,swap_sticks=maybe,zz=9"}, {"kbm_fire", " , ,X,,"},
      {"qel_native_renderer", "world"},                       {"qel_aspect", "portrait"},
      {"qel_menu_pad_chord", "back+start+a"},                  {"qel_mouse_left", "shoot"},
      {"window_width", "-5"},                                  {"qel_native_fsr", "ultra"},
  };
  // What the registry refuses stays at its default, which is fine too.
  for (const auto& [name, value] : garbage) kuv::cvar::SetFlagByName(name, value);
  // Read back after the writes, not copied from `garbage`, so an entry the registry refused is
  // compared with the value it really has.
  std::vector<std::string> before;
  for (const auto& entry : garbage) before.push_back(kuv::cvar::GetFlagByName(entry.first));
  for (int section = 0; section < 6; ++section) {
    // Three frames on each page also catch a write that comes a frame or more after the page first
    // appears.
    for (int frame = 0; frame < 3; ++frame) frames.Frame([&] { DrawPage(section); });
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(kuv::cvar::GetFlagByName(garbage[i].first), before[i]) << garbage[i].first;
  }
  // A page could act in other ways than by writing an option: by recording a setting as applied,
  // by staging a change or by asking for a window size. These three checks cover them.
  EXPECT_TRUE(SettingsAppliedByUser().empty());
  EXPECT_EQ(CountPendingSettingChanges(), 0);
  EXPECT_TRUE(window_sizes.empty());
  // Both values got into the registry, so the frames above really were drawn with values outside
  // the lists of choices.
  EXPECT_NE(PageText(1).find("Custom (world)"), std::string::npos);
  EXPECT_NE(PageText(3).find("Custom (back+start+a)"), std::string::npos);
}

TEST_F(SettingsPagesDrawTest, APendingKeyboardAndMouseLeavesTheRowsOnTheLiveValue) {
  // Staging leaves the registry alone: ReadSettingValue already gives the new value while
  // GetFlagByName still gives the live one. The page is expected to follow the live one and keep
  // its note.
  StageSetting("qel_kbm", "true");
  EXPECT_EQ(ReadSettingValue("qel_kbm"), "true");
  EXPECT_NE(kuv::cvar::GetFlagByName("qel_kbm"), "true");
  EXPECT_TRUE(HasPendingSettingChange("qel_kbm"));
  const std::string text = PageText(3);
  EXPECT_NE(text.find("Turn on keyboard and mouse above to use these."), std::string::npos);
}

TEST_F(SettingsPagesDrawTest, AMouseButtonShowsItsExactAction) {
  // The label is also a key row's; the mouse row adds a second one.
  const int before = Count(PageText(3), "Jump / roll, menu confirm");
  kuv::cvar::SetFlagByName("qel_mouse_middle", "jump");
  // Compared with the earlier count and not with a fixed number, so the test does not depend on
  // how many other rows carry this label.
  EXPECT_EQ(Count(PageText(3), "Jump / roll, menu confirm"), before + 1);
  kuv::cvar::SetFlagByName("qel_mouse_middle", "");
  EXPECT_EQ(Count(PageText(3), "Jump / roll, menu confirm"), before);
}

TEST_F(SettingsPagesDrawTest, TheMenuSizeIsWrittenWhenTheSliderIsReleased) {
  const auto draw = [&] { DrawPage(0); };
  const std::string before = kuv::cvar::GetFlagByName("qel_menu_scale");
  ImGuiID slider = 0;
  // An ImGui ID is a hash over the ID stack, so it has to be worked out in the page's own window
  // and with the scope the row pushes. If the row's label or the slider's ID changes, FindItem
  // fails instead of dragging something else.
  frames.Frame([&] {
    draw();
    ImGui::PushID("Menu size");
    slider = ImGui::GetID("##menu_size");
    ImGui::PopID();
  });
  const ImVec2 at = FindItem(slider, draw);
  ImGuiIO& io = ImGui::GetIO();
  io.AddMouseButtonEvent(0, true);
  frames.Frame(draw);
  // Ten steps of 12 pixels take the pointer 120 pixels to the right with the button held. The
  // option must keep its old value after each of them.
  for (int step = 1; step <= 10; ++step) {
    io.AddMousePosEvent(at.x + 12.0f * static_cast<float>(step), at.y);
    frames.Frame(draw);
    EXPECT_EQ(kuv::cvar::GetFlagByName("qel_menu_scale"), before) << step;
  }
  // The drag value is a percentage kept in the page state, and 0 means that no drag is going on. A
  // drag to 150 is written as 1.5 on release, hence the division by 100 below.
  EXPECT_GT(state.menu_scale_drag, 0.0f);
  const float dragged = state.menu_scale_drag;
  io.AddMouseButtonEvent(0, false);
  frames.Frame(draw);
  EXPECT_EQ(state.menu_scale_drag, 0.0f);
  const double written = std::stod(kuv::cvar::GetFlagByName("qel_menu_scale"));
  EXPECT_NEAR(written, dragged / 100.0, 1e-6);
  // A rightward drag must end above 100 percent; this rules out a release that only writes the old
  // size again.
  EXPECT_GT(written, 1.0);
}

TEST_F(SettingsPagesDrawTest, MuteTogglesTheUsersChoiceWhileTheMenuSilencesTheGame) {
  bool user_muted = false;
  int calls = 0;
  // The callbacks stand for the user's own choice, which starts as not muted. A toggle that read
  // the registry instead would see "true" and ask for unmuting, and `user_muted` would stay false.
  callbacks.audio_muted = [&] { return user_muted; };
  callbacks.set_audio_muted = [&](bool muted) {
    user_muted = muted;
    ++calls;
  };
  // The menu's silence is in the registry; the user's own choice is not.
  kuv::cvar::SetFlagByName("audio_mute", "true");
  // Without this flag ImGui ignores the arrow keys and Space for navigation.
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  rows.focus_first_row = true;
  const auto draw = [&] { DrawPage(4); };
  frames.Frame(draw);
  // Up from the first row stays on it and shows the keyboard focus.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_UpArrow, true);
  frames.Frame(draw);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_UpArrow, false);
  frames.Frame(draw);
  // The press and the release each get a frame of their own, so ImGui sees the key go down and
  // come up.
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, true);
  frames.Frame(draw);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_Space, false);
  frames.Frame(draw);
  // One more frame after the release; together with the count below it shows that a single press
  // toggles once and does not repeat.
  frames.Frame(draw);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(user_muted);
  EXPECT_EQ(kuv::cvar::GetFlagByName("audio_mute"), "true");
}

}  // namespace
}  // namespace qel
