/*
 * Draws the rows for frame rate, VSync, low latency, frame pacing, CPU priority and the
 * performance overlay. Changes are applied at once, except CPU priority, which is staged. Frame
 * rate and overlay each fold two options into one list, so their functions translate in both
 * directions: from the pair to an index for display, and from a picked index back to the pair. The
 * scene backend is checked once per draw, and the result limits the frame rate and low latency
 * rows.
 */
#include <imgui.h>

#include <array>
#include <string>

#include "kuv/cvar.h"
#include "settings/pending_settings.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"
#include "settings/settings_performance_choices.h"
#include "settings/settings_row_values.h"

namespace qel {
namespace {

constexpr std::array<const char*, 2> kPacingLabels = {"Even (steady frame times)", "Low latency"};
// Parallel to kPacingLabels: "Even" stores "true" and "Low latency" stores "false".
constexpr std::array<const char*, 2> kPacingValues = {"true", "false"};
// The index itself is the stored value, so reordering these labels would change what existing
// settings mean.
constexpr std::array<const char*, 3> kPriorityLabels = {"Windows default", "High", "High, performance cores"};
constexpr std::array<const char*, 4> kOverlayLabels = {"Off", "Frame rate", "Frame rate and graph",
                                                       "Frame rate, graph, CPU and GPU"};

std::array<const char*, 6> FrameRateLabels() {
  std::array<const char*, 6> labels{};
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = kFrameRateEntries[i].label;
  return labels;
}

void DrawFrameRate(SettingsPageHost& host, bool d3d12) {
  const bool unlocked = SettingIsOn(LiveSettingValue("qel_native_unlock_framerate"));
  const std::int64_t cap = SettingInteger(LiveSettingValue("qel_fps_cap"), 0);
  // Negative when the unlock flag and cap together match no listed entry. The row then shows a
  // text made from the two values, and they stay untouched until the user picks an entry.
  int selection = FrameRateEntryFor(unlocked, cap);
  const std::string custom = selection < 0 ? FrameRateCustomText(unlocked, cap) : std::string();
  static const std::array<const char*, 6> labels = FrameRateLabels();
  if (!ChoiceRow(host.rows, "Frame rate", nullptr, selection, labels, FrameRateHelp(d3d12),
                 FrameRateDisabledEntries(d3d12), selection < 0 ? custom.c_str() : nullptr)) {
    return;
  }
  const FrameRateEntry& entry = kFrameRateEntries[static_cast<std::size_t>(selection)];
  // Both options are written for a pick, even if one already has the right value, so the pair
  // matches the chosen entry afterwards.
  ApplySettingNow("qel_native_unlock_framerate", SettingBool(entry.unlocked));
  ApplySettingNow("qel_fps_cap", std::to_string(entry.cap));
}

// The checkbox edits its own copy of the state and writes the option only on a click. A disabled
// row still shows the current state.
void DrawLiveCheckbox(SettingsPageHost& host, const char* label, const char* option, bool on, bool disabled,
                      const char* help) {
  BeginSettingRow(host.rows, label, nullptr);
  ImGui::BeginDisabled(disabled);
  if (ImGui::Checkbox("##check", &on)) ApplySettingNow(option, SettingBool(on));
  ImGui::EndDisabled();
  EndSettingRow(host.rows, help);
}

void DrawOverlay(SettingsPageHost& host) {
  int selection =
      PerfOverlayEntry(SettingIsOn(LiveSettingValue("qel_show_fps")), LiveSettingValue("qel_perf_overlay_detail"));
  if (!ChoiceRow(host.rows, "Performance overlay", nullptr, selection, kOverlayLabels,
                 "A small readout in the top-left corner. F2 shows or hides it. GPU time needs GPU timing "
                 "(Advanced) and updates every few seconds.")) {
    return;
  }
  ApplySettingNow("qel_show_fps", SettingBool(selection > 0));
  // Entry 0 is "Off" and the detail level counts from the entry after it: "Frame rate and graph",
  // entry 2, stores detail 1. Switching off leaves the detail option as it was.
  if (selection > 0) ApplySettingNow("qel_perf_overlay_detail", std::to_string(selection - 1));
}

}  // namespace

void DrawPerformancePage(SettingsPageHost& host) {
  DrawSectionHeading("Performance", host.rows.scale);
  const bool d3d12 = SceneBackendIsD3d12(LiveSettingValue("qel_native_scene_backend"));
  DrawFrameRate(host, d3d12);
  DrawLiveCheckbox(host, "VSync", "qel_native_vsync", VsyncOn(LiveSettingValue("qel_native_vsync")), false,
                   "Waits for the display's refresh, which removes tearing. Off lets frames out as soon as they are "
                   "ready: lowest delay, and a variable-refresh (G-Sync/FreeSync) display stays smooth.");
  if (kuv::cvar::GetFlagInfo("qel_low_latency") != nullptr) {
    // Greyed out unless the scene backend is Direct3D 12; the help text is chosen by the same
    // test.
    DrawLiveCheckbox(host, "Low latency", "qel_low_latency", SettingIsOn(LiveSettingValue("qel_low_latency")), !d3d12,
                     LowLatencyHelp(d3d12));
  }
  if (kuv::cvar::GetFlagInfo("qel_frame_pacer_before_present") != nullptr) {
    int selection = FramePacingEntry(SettingIsOn(LiveSettingValue("qel_frame_pacer_before_present")));
    if (ChoiceRow(host.rows, "Frame pacing", nullptr, selection, kPacingLabels,
                  "How a capped frame rate is held with VSync off. Even releases frames on a fixed rhythm; Low "
                  "latency shows each frame as soon as its wait ends, up to one frame sooner but less even.")) {
      ApplySettingNow("qel_frame_pacer_before_present", kPacingValues[selection]);
    }
  }
  // Read with ReadSettingValue because this row stages its change, while the rows around it apply
  // theirs and use LiveSettingValue.
  int priority = CpuPriorityEntry(ReadSettingValue("qel_native_thread_qos"));
  if (ChoiceRow(host.rows, "CPU priority", "qel_native_thread_qos", priority, kPriorityLabels,
                "How Windows schedules the game's two busiest threads. High stops Windows slowing them to save "
                "power; performance cores also keeps them off the efficiency cores of hybrid Intel CPUs. The "
                "default is the fastest.")) {
    // The entry number is stored as it is, so "High" stages "1".
    StageSetting("qel_native_thread_qos", std::to_string(priority));
  }
  DrawOverlay(host);
}

}  // namespace qel
