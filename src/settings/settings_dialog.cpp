/*
 * Runs the settings dialog: each frame it reads the pads, draws header, sidebar, current page and
 * footer, and closes after the window has ended. A change is either applied at once or staged as a
 * pending group that waits for a restart. Display changes that apply at once also start
 * keep_prompt_, whose revert callback puts the old state back unless the user keeps the new one.
 * Closing reverts an unanswered prompt first, then saves, then calls on_closed, so the file never
 * receives an unconfirmed display change from a close.
 */
#include "settings/settings_dialog.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kuv/cvar.h"
#include "kuv/logging.h"
#include "settings/controller_rumble.h"
#include "settings/pending_settings.h"
#include "settings/settings_colours.h"
#include "settings/settings_pages.h"
#include "settings/settings_save.h"
#include "ui_style/ui_badge.h"
#include "ui_style/ui_font_push.h"
#include "ui_style/ui_scale.h"
#include "ui_style/ui_style.h"

namespace qel {
namespace {

// Does not own the dialog. OnClose and the destructor clear it, so that OpenSettingsDialog does
// not hand out a closed dialog.
SettingsDialog* open_settings_dialog = nullptr;

// Icon-font glyphs, UTF-8.
constexpr const char* kIconPlay = "\xEF\x81\x8B";
constexpr const char* kIconPause = "\xEF\x81\x8C";
constexpr const char* kIconReset = "\xEF\x8B\xAA";
constexpr const char* kIconResetOld = "\xEF\x83\xA2";
constexpr const char* kIconWarning = "\xEF\x81\xB1";
constexpr const char* kIconRestart = "\xEF\x8B\xB1";
constexpr const char* kIconRestartOld = "\xEF\x80\xA1";
constexpr const char* kIconClock = "\xEF\x80\x97";

struct SidebarRow {
  const char* icon;
  const char* older_icon;  // of the older icon set, when the font lacks the first
  const char* label;
};
// Indexed by the value of SettingsSection: DrawSidebar casts the row number straight to a section,
// so the order here must match the enum.
constexpr SidebarRow kSidebarRows[kSettingsSectionCount] = {
    {"\xEF\x84\x88", "\xEF\x84\x88", "Display"},     {"\xEE\x8B\x8A", "\xEF\x80\xBE", "Graphics"},
    {"\xEF\x98\xA5", "\xEF\x83\xA4", "Performance"}, {"\xEF\x84\x9B", "\xEF\x84\x9B", "Controls"},
    {"\xEF\x80\xA8", "\xEF\x80\xA8", "Audio"},       {"\xEF\x9F\x99", "\xEF\x82\x85", "Advanced"},
};

constexpr const char* kIdleFooterText = "Changes apply immediately and are saved when you resume.";
constexpr const char* kSaveFailedText = "Could not save the settings";

ImVec4 WithAlpha(ImVec4 colour, float alpha) {
  colour.w = alpha;
  return colour;
}

// The group of options at their registered defaults; unknown ones left out.
SettingGroup DefaultsGroup(std::initializer_list<const char*> names) {
  SettingGroup group;
  for (const char* name : names) {
    if (kuv::cvar::GetFlagInfo(name) != nullptr) group.emplace_back(name, DefaultSettingText(name));
  }
  return group;
}

void ResetAll(std::initializer_list<const char*> names) {
  for (const char* name : names) ResetSettingToDefault(name);
}

}  // namespace

SettingsDialog* OpenSettingsDialog() { return open_settings_dialog; }

// Tells SetWindowSize whether to resize or to stage. Without a resize callback, or in borderless
// mode, the size can only wait as a pending group.
bool WindowSizeAppliesNow(const SettingsCallbacks& callbacks) {
  return callbacks.resize_window && kuv::cvar::GetFlagByName("qel_display_mode") != "borderless";
}
void SetOpenSettingsDialog(SettingsDialog* dialog) { open_settings_dialog = dialog; }

SettingsDialog::SettingsDialog(kuv::ui::ImGuiDrawer* drawer, std::filesystem::path config_path,
                               SettingsCallbacks callbacks, bool focus_first)
    : kuv::ui::ImGuiDialog(drawer), config_path_(std::move(config_path)), callbacks_(std::move(callbacks)) {
  rows_.focus_first_row = focus_first;
  // The custom size fields start from the pending size if there is one, so a reopened dialog shows
  // what was last chosen and not only what is live.
  page_state_.custom_window_size = ConfiguredWindowSize();
  page_state_.custom_render_size = ConfiguredRenderSize();
  // Without an audio_muted callback the game counts as not muted.
  NoteUserMuteAtOpen(callbacks_.audio_muted && callbacks_.audio_muted());
  StopControllerRumble();
}

SettingsDialog::~SettingsDialog() {
  // Compared first, because another dialog may have been registered since; its pointer must stay.
  if (open_settings_dialog == this) open_settings_dialog = nullptr;
}

void SettingsDialog::RequestClose() { Close(); }

void SettingsDialog::SelectSection(SettingsSection section) {
  // Choosing the current section again does nothing, so it adds no log line.
  if (section == section_) return;
  section_ = section;
  const auto index = static_cast<std::size_t>(section);
  kuv::GetLogger("core")->debug("QELVANE: settings section {}",
                                index < std::size(kSidebarRows) ? kSidebarRows[index].label : "?");
}

void SettingsDialog::BeginKeepDisplayPrompt(std::string message, std::function<void()> revert) {
  // The start time comes from the clock that DrawKeepDisplayPrompt later passes to SecondsLeft and
  // Expire. Without an ImGui context there is no such clock, and 0.0 is used.
  keep_prompt_.Begin(std::move(message), std::move(revert), ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0);
}

void SettingsDialog::AnswerKeepDisplayPrompt(bool keep) {
  if (keep) {
    keep_prompt_.Keep();
  } else {
    keep_prompt_.Revert();
  }
}

// Puts one page back to its defaults. Options that only make sense together, such as the sizes,
// are staged as one group; the others are reset one by one.
void SettingsDialog::ResetSection(SettingsSection section) {
  switch (section) {
    case SettingsSection::kDisplay: {
      // In windowed mode already, nothing visible changes, so no confirmation is started.
      if (kuv::cvar::GetFlagByName("qel_display_mode") != "windowed") {
        ApplyDisplayMode(0);
        BeginKeepDisplayPrompt("Display settings reset.", [] { ApplyDisplayMode(1); });
      }
      StageSettingGroup("window_size",
                        DefaultsGroup({"window_width", "window_height", "video_mode_width", "video_mode_height"}));
      SettingGroup aspect = DefaultsGroup({"qel_aspect"});
      const bool stretch = DefaultSettingText("qel_aspect") == "stretch";
      if (kuv::cvar::GetFlagInfo("present_letterbox") != nullptr) {
        // The letterbox flag follows the default aspect: "stretch" gives "false", any other value
        // "true". It goes into the same group as qel_aspect so that the two cannot be staged or
        // discarded apart.
        aspect.emplace_back("present_letterbox", stretch ? "false" : "true");
      }
      StageSettingGroup("qel_aspect", std::move(aspect));
      ResetAll({"qel_hud_safe_area", "qel_present_filter", "qel_menu_scale"});
      break;
    }
    case SettingsSection::kGraphics:
      ResetSettingToDefault("qel_native_renderer");
      StageSettingGroup("scene_backend", DefaultsGroup({"qel_native_scene_backend", "qel_native_backend"}));
      StageSettingGroup("render_size", DefaultsGroup({"qel_native_render_width", "qel_native_render_height"}));
      ResetAll({"qel_native_fsr", "qel_native_fsr_sharpness", "qel_native_msaa", "qel_native_anisotropic_filtering"});
      break;
    case SettingsSection::kPerformance:
      ResetAll({"qel_native_unlock_framerate", "qel_fps_cap", "qel_native_vsync", "qel_low_latency",
                "qel_frame_pacer_before_present", "qel_native_thread_qos", "qel_show_fps", "qel_perf_overlay_detail"});
      break;
    case SettingsSection::kControls:
      ResetAll({"input_backend", "qel_menu_pad_chord", "qel_rumble", "qel_pad_left_deadzone", "qel_pad_right_deadzone",
                "qel_pad_trigger_threshold", "qel_pad_remap_p1", "qel_pad_remap_p2", "qel_manual_reload",
                "qel_manual_reload_pad", "qel_kbm", "qel_kbm_mouse_look", "qel_kbm_invert_y", "qel_kbm_sensitivity"});
      // Ends a capture in progress; otherwise the next key or button pressed would still go to a
      // binding that has just been reset.
      capture_.capture_option.clear();
      capture_.pad_capture_index = -1;
      if (callbacks_.reset_key_bindings) callbacks_.reset_key_bindings();
      break;
    case SettingsSection::kAudio:
      // With a callback the unmute goes through it, and the option itself is reset only when there
      // is none.
      if (callbacks_.set_audio_muted) {
        callbacks_.set_audio_muted(false);
      } else {
        ResetSettingToDefault("audio_mute");
      }
      ResetAll({"qel_menu_mute_audio", "qel_menu_pause_audio_engine"});
      break;
    case SettingsSection::kAdvanced:
    default:
      ResetAll({"qel_menu_pause", "qel_native_gpu_timings", "qel_frametime_log", "qel_trace_input"});
      break;
  }
}

// Sets the four window and video mode options together, either live with a confirmation or staged
// for the next start. The state needed for a revert is gathered before anything is written.
void SettingsDialog::SetWindowSize(int width, int height) {
  const WindowSize before = ConfiguredWindowSize();
  const auto found = PendingSettings().find(std::string_view("window_size"));
  const bool had_pending = found != PendingSettings().end();
  // A copy, because the erase below destroys the entry that found refers to, and the revert may
  // have to put it back.
  SettingGroup saved = had_pending ? found->second : SettingGroup{};
  const WindowSize mode = VideoModeForWindow(width, height);
  SettingGroup group = {{"window_width", std::to_string(width)},
                        {"window_height", std::to_string(height)},
                        {"video_mode_width", std::to_string(mode.width)},
                        {"video_mode_height", std::to_string(mode.height)}};
  page_state_.custom_window_open = false;
  if (!WindowSizeAppliesNow(callbacks_)) {
    StageSettingGroup("window_size", std::move(group));
    return;
  }
  // The window takes the size now, so nothing waits for a restart: the
  // values are the user's at once, and saved.
  SettingGroup live;
  // Must be read before ApplySettingNow overwrites the options, or the revert would restore the
  // new size.
  for (const SettingEntry& entry : group) live.emplace_back(entry.name, LiveSettingValue(entry.name));
  // A size staged earlier would otherwise stay pending and compete with the one applied now.
  PendingSettings().erase(std::string("window_size"));
  for (const SettingEntry& entry : group) ApplySettingNow(entry.name, entry.value);
  callbacks_.resize_window(width, height);
  // With nothing pending, going from 1280 x 720 to 1920 x 1080 and choosing Revert writes 1280 and
  // 720 back and resizes the window to them. The callback uses this, and it is held by
  // keep_prompt_, a member of the same dialog.
  BeginKeepDisplayPrompt("Window size changed.",
                         [this, before, had_pending, saved = std::move(saved), live = std::move(live)] {
                           for (const SettingEntry& entry : live) ApplySettingNow(entry.name, entry.value);
                           if (had_pending) PendingSettings()["window_size"] = saved;
                           if (callbacks_.resize_window) callbacks_.resize_window(before.width, before.height);
                         });
}

void SettingsDialog::Save() {
  // What the user changed in the dialog: options applied at once, with the
  // value they hold now, and the pending ones. Values from the command line
  // stay out of the file.
  const std::optional<bool> muted =
      callbacks_.audio_muted ? std::optional<bool>(callbacks_.audio_muted()) : std::nullopt;
  // A failure shows in the footer until a later Save succeeds.
  save_failed_ = !SaveUserSettings(config_path_, muted);
}

void SettingsDialog::SaveAtExit() {
  // As a close would: an unconfirmed display change is not kept.
  if (keep_prompt_.active()) keep_prompt_.Revert();
  // Comes after the revert, which writes the old values back into the options; saved earlier, the
  // file would hold the unconfirmed ones.
  Save();
  if (save_failed_) return;
  kuv::GetLogger("core")->info("QELVANE: the settings were still open at exit; their changes are saved");
}

void SettingsDialog::RestartNow() {
  // Saved before the restart is requested, so that the new run can read the changes from the file.
  Save();
  if (callbacks_.restart && callbacks_.restart()) {
    restart_error_.clear();
    return;
  }
  restart_error_ = fmt::format("Could not restart the game: {}", SDL_GetError());
}

std::string SettingsDialog::FooterStatusText() const {
  const int pending = CountPendingSettingChanges();
  // Pending changes take precedence over the row's hint, and the hint over the idle text.
  if (pending >= 1) return PendingChangesText(pending);
  return rows_.footer_hint.empty() ? std::string(kIdleFooterText) : rows_.footer_hint;
}

// Draws one frame. Input is handled before the window so that a section change shows in the same
// frame, and the inner block ends the style and font scopes before Close can run.
void SettingsDialog::OnDraw(ImGuiIO& io) {
  bool close = false;
  {
    const float pixels = callbacks_.window_pixel_height ? callbacks_.window_pixel_height() : 0.0f;
    // Worked out anew each frame, so a resized window or a new qel_menu_scale takes effect without
    // reopening the dialog.
    rows_.scale =
        ComputeUiScale(pixels, io.DisplaySize.y, MenuScaleFromText(kuv::cvar::GetFlagByName("qel_menu_scale")));
    const float s = rows_.scale.ui_scale;
    const UiStyleScope styled(s);
    const UiFontScope font(UiTextRole::Body, rows_.scale);
    // Keys and pads walk the rows while the dialog is open.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad | ImGuiConfigFlags_NavEnableKeyboard;

    const SettingsPadPoll poll = PollSettingsPads(*this, io, capture_.pad_capture_index < 0);
    pad_connected_ = poll.connected;
    // A button capture only advances on the Controls page. Leaving that page cancels it, so a
    // button pressed elsewhere is not taken as a binding.
    if (capture_.pad_capture_index >= 0) {
      if (section_ == SettingsSection::kControls) {
        StepSettingsPadCapture(*this, io);
      } else {
        capture_.pad_capture_index = -1;
      }
    }
    // The interacting flag is the one stored at the end of the previous frame, since this frame's
    // widgets are not drawn yet. A capture or an open confirmation is passed as well, because
    // button presses then belong to it.
    const SettingsShortcut shortcut =
        ApplySettingsPadShortcuts(static_cast<std::int32_t>(section_), poll.pressed, capture_.interacting,
                                  capture_.capturing() || keep_prompt_.active());
    close = shortcut.close;
    if (shortcut.focus_first_row) {
      SelectSection(static_cast<SettingsSection>(shortcut.section));
      rows_.focus_first_row = true;
    }

    const ImVec2 display = io.DisplaySize;
    ImDrawList* background = ImGui::GetBackgroundDrawList();
    background->AddRectFilled(ImVec2(0.0f, 0.0f), display, 0x96080a04);
    // Two bands, each 22% of the height, fade from dark at the screen edge to clear towards the
    // middle; at 1080 pixels a band is about 238 high.
    const float band = 0.22f * display.y;
    background->AddRectFilledMultiColor(ImVec2(0.0f, 0.0f), ImVec2(display.x, band), 0x6e000000, 0x6e000000, 0, 0);
    background->AddRectFilledMultiColor(ImVec2(0.0f, display.y - band), display, 0, 0, 0x6e000000, 0x6e000000);

    // The window takes its scaled size unless the display is too small: at scale 1 on 1280 x 720
    // it is 1180 wide, and 662.4 high instead of 780.
    const ImVec2 size(std::min(0.94f * display.x, s * 1180.0f), std::min(0.92f * display.y, s * 780.0f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags kWindowFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                              ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    bool resume = false;
    if (ImGui::Begin("##qel_settings", nullptr, kWindowFlags)) {
      // Cleared before the page is drawn and read by DrawFooter after it, so a hint lasts only as
      // long as something sets it each frame.
      rows_.footer_hint.clear();
      DrawHeader();
      const ImGuiStyle& style = ImGui::GetStyle();
      // Keeps two frame heights and two spacings free for the footer: with 700 left, a frame
      // height of 30 and a spacing of 8, the content gets 624. The floor of 100 avoids a zero or
      // negative height, which ImGui would read as relative to the space left.
      const float content_height = std::max(
          100.0f, ImGui::GetContentRegionAvail().y - (2.0f * ImGui::GetFrameHeight() + 2.0f * style.ItemSpacing.y));
      DrawSidebar(content_height);
      ImGui::SameLine(0.0f, 0.0f);
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(22.0f * s, 12.0f * s));
      const bool content = ImGui::BeginChild("##content", ImVec2(0.0f, content_height),
                                             ImGuiChildFlags_AlwaysUseWindowPadding, ImGuiWindowFlags_NavFlattened);
      // The child has taken the padding when it began; popped here, it does not spread to child
      // windows of the page.
      ImGui::PopStyleVar();
      if (content) DrawSettingsPage(section_, *this);
      // ImGui requires EndChild whatever BeginChild returned, and likewise End after Begin, so
      // both stand outside their conditions.
      ImGui::EndChild();
      resume = DrawFooter();
    }
    // Read after the page and the footer, so that it covers a popup opened or an item activated in
    // this frame.
    capture_.interacting =
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) || ImGui::IsAnyItemActive();
    ImGui::End();
    DrawKeepDisplayPrompt();
    close = close || resume || close_pending_;
  }
  // Closed only after the frame's window is ended: the close may start the game.
  if (close) Close();
}

void SettingsDialog::DrawHeader() {
  const float s = rows_.scale.ui_scale;
  // The right edge is measured before the title moves the cursor; the badge is placed back from
  // it.
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  {
    const UiFontScope title(UiTextRole::Title, rows_.scale);
    ImGui::TextColored(kSettingsAccent, "QELVANE");
    ImGui::SameLine();
    ImGui::TextDisabled("/");
    ImGui::SameLine();
    ImGui::TextUnformatted("SETTINGS");
  }
  const bool paused = callbacks_.game_paused && callbacks_.game_paused();
  const char* status = paused ? "GAME PAUSED" : "GAME RUNNING";
  const char* icon = paused ? kIconPause : kIconPlay;
  const UiFontScope body(UiTextRole::Small, rows_.scale);
  // Measured after the Small font is pushed, since the badge is drawn in that font; with the title
  // font the width would be wrong.
  const float width = ImGui::CalcTextSize(status).x + ImGui::CalcTextSize(icon).x;
  ImGui::SameLine(right - (34.0f * s + width));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6.0f * s);
  const std::string label = fmt::format("{}  {}", icon, status);
  DrawBadge(label.c_str(), paused ? kSettingsAccent : kSettingsStatusGrey, paused, s);
  ImGui::Dummy(ImVec2(0.0f, 2.0f * s));
}

void SettingsDialog::DrawSidebar(float height) {
  const float s = rows_.scale.ui_scale;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kSettingsSidebarBg);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 10.0f * s));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 4.0f * s));
  if (ImGui::BeginChild("##sidebar", ImVec2(250.0f * s, height), ImGuiChildFlags_AlwaysUseWindowPadding,
                        ImGuiWindowFlags_NavFlattened)) {
    // Grows with the font: at scale 1 a frame height of 30 gives 48, and one of 40 gives 58.
    const float item_height = std::max(48.0f * s, 1.45f * ImGui::GetFrameHeight());
    for (std::int32_t i = 0; i < kSettingsSectionCount; ++i) {
      // The rows share the label "##section", so the pushed index is what gives each its own ImGui
      // ID.
      ImGui::PushID(i);
      const SidebarRow& row = kSidebarRows[i];
      if (DrawSidebarItem("##section", IconOr(row.icon, row.older_icon), row.label,
                          static_cast<std::int32_t>(section_) == i, item_height, s)) {
        SelectSection(static_cast<SettingsSection>(i));
      }
      ImGui::PopID();
    }
    const UiFontScope font(UiTextRole::Small, rows_.scale);
    const int lines = (pad_connected_ ? 2 : 0) + (callbacks_.version_text.empty() ? 0 : 1);
    if (lines > 0) {
      // Places the hint lines at the bottom. With a height of 600, three lines of 20 with spacing
      // and a text height of 16, y is 600 - 60 - 6.4 = 533.6.
      const float y = height - static_cast<float>(lines) * ImGui::GetTextLineHeightWithSpacing() -
                      0.4f * ImGui::GetTextLineHeight();
      // Moves the cursor down only; in a short sidebar the hints follow the rows instead of
      // covering them.
      if (y > ImGui::GetCursorPosY()) ImGui::SetCursorPosY(y);
    }
    if (pad_connected_) {
      ImGui::SetCursorPosX(18.0f * s);
      ImGui::TextDisabled("LB / RB  switch section");
      ImGui::SetCursorPosX(18.0f * s);
      ImGui::TextDisabled("B / Start  resume");
    }
    if (!callbacks_.version_text.empty()) {
      ImGui::SetCursorPosX(18.0f * s);
      ImGui::TextDisabled("v%s", callbacks_.version_text.c_str());
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

// Returns whether Resume was pressed. It does not close the dialog itself, because OnDraw still
// has to end the window.
bool SettingsDialog::DrawFooter() {
  const float s = rows_.scale.ui_scale;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::Separator();
  const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  const float t = std::max(44.0f * s, 1.2f * ImGui::GetFrameHeight());

  ImGui::PushStyleColor(ImGuiCol_Button, WithAlpha(kSettingsAccent, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSettingsAccent);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSettingsAccent);
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.03f, 0.07f, 0.05f, 1.0f));
  const std::string resume_label = fmt::format("{}  Resume", kIconPlay);
  const bool resume = ImGui::Button(resume_label.c_str(), ImVec2(190.0f * s, t));
  ImGui::PopStyleColor(4);

  ImGui::SameLine();
  const std::string reset_label = fmt::format("{}  Reset section", IconOr(kIconReset, kIconResetOld));
  if (ImGui::Button(reset_label.c_str(), ImVec2(0.0f, t))) ResetSection(section_);
  ImGui::SetItemTooltip("Put every setting on this page back to its default.");

  // Counted after the reset button, so changes that a reset has just staged show in this frame.
  const int pending = CountPendingSettingChanges();
  ImGui::SameLine();
  const float x0 = ImGui::GetCursorPosX();
  // The row's top: SameLine goes back to it, not to the text moved down.
  // Text on this line is drawn FramePadding.y below the cursor (the
  // buttons' label baseline), so its top is set that much higher.
  const float row_y = ImGui::GetCursorPosY();
  // With row_y 600, t 44, a text height of 16 and a padding of 6 the cursor goes to 608, and the
  // text covers 614 to 630, the middle of the row. It is a lambda so that the height is that of
  // the font in use at the call.
  const auto text_top = [&] { return row_y + (t - ImGui::GetTextLineHeight()) * 0.5f - style.FramePadding.y; };
  if (pending < 1) {
    const UiFontScope font(UiTextRole::Small, rows_.scale);
    ImGui::SetCursorPosY(text_top());
    ImGui::PushTextWrapPos(right);
    ImGui::TextDisabled("%s", FooterStatusText().c_str());
    ImGui::PopTextWrapPos();
  } else {
    const std::string info = fmt::format("{}  {}", kIconWarning, PendingChangesText(pending));
    const std::string restart_label = fmt::format("{}  Restart now", IconOr(kIconRestart, kIconRestartOld));
    // Right-aligns the text and both buttons. The four paddings are the two sides of each button;
    // with right 1150, labels of 120 and 60, padding 10, spacing 8 and a text of 250, x is 656.
    const float x = right -
                    (ImGui::CalcTextSize(restart_label.c_str()).x + ImGui::CalcTextSize("Discard").x +
                     4.0f * style.FramePadding.x + 2.0f * style.ItemSpacing.x) -
                    ImGui::CalcTextSize(info.c_str()).x - style.ItemSpacing.x;
    // Never left of x0, so a long text does not run over the reset button.
    ImGui::SetCursorPosX(std::max(x, x0));
    ImGui::SetCursorPosY(text_top());
    ImGui::TextColored(kSettingsWarning, "%s", info.c_str());
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_y);

    ImGui::PushStyleColor(ImGuiCol_Button, WithAlpha(kSettingsWarning, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kSettingsWarning);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kSettingsWarning);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.08f, 0.05f, 0.02f, 1.0f));
    ImGui::BeginDisabled(!callbacks_.restart);
    if (ImGui::Button(restart_label.c_str(), ImVec2(0.0f, t))) RestartNow();
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    ImGui::SetItemTooltip("Save everything and start the game again with the new settings.");
    ImGui::SameLine();
    if (ImGui::Button("Discard", ImVec2(0.0f, t))) DiscardPendingSettings();
    ImGui::SetItemTooltip("Forget the changes that need a restart and keep the current ones.");
  }
  // Both lines can show at once, when the save and the restart have each failed.
  if (!restart_error_.empty() || save_failed_) {
    const UiFontScope font(UiTextRole::Small, rows_.scale);
    if (save_failed_) ImGui::TextColored(kSettingsError, "%s", kSaveFailedText);
    if (!restart_error_.empty()) ImGui::TextColored(kSettingsError, "%s", restart_error_.c_str());
  }
  return resume;
}

void SettingsDialog::DrawKeepDisplayPrompt() {
  if (!keep_prompt_.active()) return;
  const float s = rows_.scale.ui_scale;
  const ImGuiIO& io = ImGui::GetIO();
  // True on the first frame of a prompt, and again if ImGui has closed the popup by itself; it is
  // then reopened, so the prompt stays until it is answered or runs out.
  const bool appearing = !ImGui::IsPopupOpen("##keep_display");
  if (appearing) ImGui::OpenPopup("##keep_display");
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520.0f * s, 0.0f), ImGuiCond_Always);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  // EndPopup may only be called when BeginPopupModal returned true, hence the early return.
  if (!ImGui::BeginPopupModal("##keep_display", nullptr, kFlags)) return;
  const double now = ImGui::GetTime();
  {
    const UiFontScope heading(UiTextRole::Heading, rows_.scale);
    ImGui::TextColored(kSettingsWarning, "%s  Keep these display settings?", kIconClock);
  }
  ImGui::TextUnformatted(keep_prompt_.message().c_str());
  ImGui::TextDisabled("Reverting in %d s", keep_prompt_.SecondsLeft(now));
  ImGui::Dummy(ImVec2(0.0f, 6.0f * s));
  const float width = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) * 0.5f;
  const float t = std::max(44.0f * s, 1.2f * ImGui::GetFrameHeight());
  // Focuses the next widget, Keep. Done every frame, it would pull the focus back and keep pads
  // and keys from reaching Revert.
  if (appearing) ImGui::SetKeyboardFocusHere();
  if (ImGui::Button("Keep", ImVec2(width, t))) keep_prompt_.Keep();
  ImGui::SameLine();
  if (ImGui::Button("Revert", ImVec2(width, t))) keep_prompt_.Revert();
  // Runs after the buttons, so a Keep pressed in the very frame the time runs out is handled
  // first.
  keep_prompt_.Expire(now);
  if (!keep_prompt_.active()) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void SettingsDialog::OnClose() {
  // Closing while the confirmation shows reverts the display change.
  if (keep_prompt_.active()) keep_prompt_.Revert();
  // The dialog may be closed without an ImGui context; there is then no input state to restore.
  if (ImGui::GetCurrentContext() != nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    ReleaseSettingsPads(*this, io);
    // Takes back the navigation flags that OnDraw sets each frame, so they do not stay on once the
    // dialog is gone.
    io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableGamepad | ImGuiConfigFlags_NavEnableKeyboard);
  }
  // Cleared before on_closed runs, so code called from there does not find this dialog as the open
  // one.
  if (open_settings_dialog == this) open_settings_dialog = nullptr;
  Save();
  // Moved out first: a second OnClose finds no callback, and the function lives in a local while
  // it runs, whatever it does to the dialog.
  std::function<void()> on_closed = std::exchange(callbacks_.on_closed, nullptr);
  if (on_closed) on_closed();
}

}  // namespace qel
