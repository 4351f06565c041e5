/*
 * Draws the page of diagnostic and menu-pause switches, each row tied to its setting by name, and
 * ends with the path of the settings file.
 */
#include <imgui.h>

#include <string>

#include "kuv/cvar.h"
#include "settings/settings_page_host.h"
#include "settings/settings_page_rows.h"
#include "ui_style/ui_font_push.h"
#include "utf8_path.h"

namespace qel {

void DrawAdvancedPage(SettingsPageHost& host) {
  DrawSectionHeading("Advanced", host.rows.scale);
  CheckboxRow(host.rows, "Pause the game in this menu", "qel_menu_pause",
              "Stops the game while this menu is open. Turn off to keep it running behind the menu. Takes effect "
              "the next time the menu opens.");
  // GetFlagInfo gives null for a setting that is not registered; the row is then left out rather
  // than shown without anything behind it.
  if (kuv::cvar::GetFlagInfo("qel_native_gpu_timings") != nullptr) {
    CheckboxRow(host.rows, "GPU timing", "qel_native_gpu_timings",
                "Measures how long the GPU spends on each frame, for the performance overlay and the log. Costs a "
                "little GPU time.");
  }
  CheckboxRow(host.rows, "Log frame-time statistics", "qel_frametime_log",
              "Writes the frame rate, frame-time spread and 1% lows to the log every 5 seconds.");
  CheckboxRow(host.rows, "Verbose input tracing", "qel_trace_input",
              "Writes controller and system events to the log. For bug reports; makes the log large.");
  ImGui::Dummy(ImVec2(0.0f, 6.0f * host.rows.scale.ui_scale));
  // ImGui expects UTF-8, so the path is converted first. The named string keeps the buffer alive
  // for the call below.
  const std::string line = "Settings file: " + PathToUtf8(host.settings_path);
  DimmedBodyText(host.rows.scale, line.c_str());
}

}  // namespace qel
