#include "settings/setting_requires_restart.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "kuv/cvar.h"

namespace qel {
namespace {

constexpr std::array<std::string_view, 18> kRestartOptions = {
    "qel_native_renderer",     "qel_native_scene_backend", "qel_native_backend",    "qel_native_seam_draws",
    "qel_native_render_width", "qel_native_render_height", "qel_native_msaa",       "qel_aspect",
    "present_letterbox",       "window_width",             "window_height",         "video_mode_width",
    "video_mode_height",       "qel_kbm",                  "qel_native_thread_qos", "present_effect",
    "input_backend",           "swap_post_effect",
};

bool HelpAsksForRestart(std::string_view name) {
  const kuv::cvar::FlagEntry* entry = kuv::cvar::GetFlagInfo(name);
  if (entry == nullptr) return false;
  std::string help = entry->description;
  std::transform(help.begin(), help.end(), help.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return help.find("restart") != std::string::npos || help.find("at startup") != std::string::npos;
}

}  // namespace

bool SettingRequiresRestart(std::string_view name) {
  if (std::find(kRestartOptions.begin(), kRestartOptions.end(), name) != kRestartOptions.end()) return true;
  if (name.starts_with("present_")) return true;
  return HelpAsksForRestart(name);
}

}  // namespace qel
