#include "settings/settings_pages.h"

#include <imgui.h>

#include "settings/pending_settings.h"
#include "settings/settings_dialog.h"
#include "settings/settings_page_host.h"
#include "settings/settings_pad_sources.h"

namespace qel {
namespace {

constexpr std::uint16_t kStartBit = 0x0010;
constexpr std::uint16_t kBBit = 0x2000;
constexpr std::uint16_t kLbBit = 0x0100;
constexpr std::uint16_t kRbBit = 0x0200;

void ApplyDisplayMode(const std::string& mode) {
  ApplySettingNow("qel_display_mode", mode);
  ApplySettingNow("fullscreen", mode == "borderless" ? "true" : "false");
}

SettingsPageHost HostOf(SettingsDialog& dialog) {
  SettingsPageHost host{dialog.rows(),          dialog.capture(),     dialog.page_state(),
                        dialog.pad_navigator(), dialog.callbacks(),   dialog.config_path()};
  host.pad_connected = dialog.pad_connected();
  host.latest_pad = dialog.latest_pad_state();
  host.apply_display_mode = &ApplyDisplayMode;
  host.begin_keep_display_prompt = [&dialog](std::string message, std::function<void()> revert) {
    dialog.BeginKeepDisplayPrompt(std::move(message), std::move(revert));
  };
  host.set_window_size = [&dialog](int width, int height) { dialog.SetWindowSize(width, height); };
  return host;
}

}  // namespace

void DrawSettingsPage(SettingsSection section, SettingsDialog& dialog) {
  SettingsPageHost host = HostOf(dialog);
  DrawSettingsPageOf(static_cast<std::int32_t>(section), host);
}

SettingsPadPoll PollSettingsPads(SettingsDialog& dialog, ImGuiIO& io, bool feed_imgui) {
  const PadPollResult result = dialog.pad_navigator().Poll(io, feed_imgui);
  dialog.latest_pad_state() = result.state;
  SettingsPadPoll poll;
  poll.connected = result.connected;
  // While a button is being captured its press is the capture's: it must
  // not also close the dialog (B, Start) or leave the page (LB, RB).
  if (!feed_imgui) return poll;
  poll.pressed.start = (result.pressed & kStartBit) != 0;
  poll.pressed.b = (result.pressed & kBBit) != 0;
  poll.pressed.lb = (result.pressed & kLbBit) != 0;
  poll.pressed.rb = (result.pressed & kRbBit) != 0;
  return poll;
}

void StepSettingsPadCapture(SettingsDialog& dialog, ImGuiIO&) {
  SettingsPageHost host = HostOf(dialog);
  StepPagePadCapture(host);
}

void ReleaseSettingsPads(SettingsDialog& dialog, ImGuiIO& io) {
  FeedPadToImGui(io, false, 0, PadState{});
  dialog.pad_navigator().ClearPreviousNav();
}

}  // namespace qel
