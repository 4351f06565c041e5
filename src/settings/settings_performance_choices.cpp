#include "settings/settings_performance_choices.h"

#include <algorithm>

#include <fmt/format.h>

#include "settings/settings_row_values.h"

namespace qel {

const std::array<FrameRateEntry, 6> kFrameRateEntries = {{
    {"60 (locked)", false, 0},
    {"120", true, 120},
    {"144", true, 144},
    {"165", true, 165},
    {"240", true, 240},
    {"Uncapped", true, 0},
}};

int FrameRateEntryFor(bool unlocked, std::int64_t cap) {
  if (unlocked) {
    for (int i = 1; i <= 4; ++i) {
      if (cap == kFrameRateEntries[i].cap) return i;
    }
    return cap <= 0 ? 5 : -1;
  }
  return cap >= 1 && cap <= 59 ? -1 : 0;
}

std::string FrameRateCustomText(bool unlocked, std::int64_t cap) {
  return fmt::format("Custom ({}, cap {})", unlocked ? "unlocked" : "locked", cap);
}

std::uint32_t FrameRateDisabledEntries(bool d3d12) { return d3d12 ? 0u : 0x3Eu; }

const char* FrameRateHelp(bool d3d12) {
  return d3d12 ? "The game always simulates at 60 Hz. Above 60, extra frames are drawn in between and motion is "
                 "smoothed, adding up to one frame of delay. With VSync on, the display's refresh rate is the "
                 "ceiling. Experimental; applies immediately."
               : "Above 60 needs Direct3D 12 (Graphics > Graphics API).";
}

const char* LowLatencyHelp(bool d3d12) {
  return d3d12 ? "Shows the newest frame as late as the display allows and, with VSync on, keeps the game at most "
                 "one frame ahead of the display instead of queueing several behind it. Mouse aim also takes the "
                 "newest movement. Less input delay; with VSync on and a frame rate above the display's, it can "
                 "cost frame rate when the GPU is the limit. Applies immediately."
               : "Needs Direct3D 12 (Graphics > Graphics API).";
}

bool SceneBackendIsD3d12(std::string_view backend) { return backend.starts_with("d3d12"); }

bool VsyncOn(std::string_view value) { return value != "false"; }

int CpuPriorityEntry(std::string_view value) {
  return static_cast<int>(std::clamp<std::int64_t>(SettingInteger(value, 2), 0, 2));
}

int PerfOverlayEntry(bool show_fps, std::string_view detail) {
  if (!show_fps) return 0;
  if (detail.empty()) return 2;
  return 1 + static_cast<int>(std::clamp<std::int64_t>(SettingInteger(detail), 0, 2));
}

int FramePacingEntry(bool before_present) { return before_present ? 0 : 1; }

}  // namespace qel
