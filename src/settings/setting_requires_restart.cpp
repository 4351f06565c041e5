/*
 * Decides by name first and by help text second whether an option needs a restart. The
 * one-argument form looks up the registered description and passes it to the other, so an
 * unregistered option is still judged by its name.
 */
#include "settings/setting_requires_restart.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "kuv/cvar.h"

namespace qel {
namespace {

// Read once at start-up by the renderer, the window or the input system.
constexpr std::array<std::string_view, 16> kRestartOptions = {
    "qel_native_renderer",     "qel_native_scene_backend",
    "qel_native_backend",      "qel_native_seam_draws",
    "qel_native_render_width", "qel_native_render_height",
    "qel_native_msaa",         "qel_aspect",
    "present_letterbox",       "window_width",
    "window_height",           "video_mode_width",
    "video_mode_height",       "qel_kbm",
    "qel_native_thread_qos",   "present_effect",
};

}  // namespace

bool SettingRequiresRestart(std::string_view name, std::string_view help) {
  if (std::find(kRestartOptions.begin(), kRestartOptions.end(), name) != kRestartOptions.end()) return true;
  if (name == "input_backend" || name.starts_with("present_") || name == "swap_post_effect") return true;
  std::string lower(help);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes of
  // non-ASCII help text can be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A plain substring search, so "Restarts" and "restarting" match too, while "at start-up" with a
  // hyphen does not.
  return lower.find("restart") != std::string::npos || lower.find("at startup") != std::string::npos;
}

bool SettingRequiresRestart(std::string_view name) {
  const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
  return SettingRequiresRestart(name, entry != nullptr ? std::string_view(entry->description) : std::string_view());
}

}  // namespace qel
