/*
 * Checks the one-argument SettingRequiresRestart, which judges an option by its name and by the
 * help text registered for it, so the probes below differ in their help texts.
 */
#include "settings/setting_requires_restart.h"

#include <gtest/gtest.h>

#include "kuv/cvar_define.h"

KUV_DEFINE_bool(restart_probe_live, false, "Test", "Shows a frame counter");
KUV_DEFINE_bool(restart_probe_restart, false, "Test", "Needs a RESTART to apply");
KUV_DEFINE_bool(restart_probe_startup, false, "Test", "Read At Startup only");

namespace qel {
namespace {

TEST(SettingRequiresRestart, NamesPrefixesAndHelpTexts) {
  struct Case {
    const char* name;
    bool restart;
  };
  // present_anything_new passes by its prefix alone, while qel_menu_pause shows that qel_ is no
  // such prefix. An unknown or empty name gives false.
  const Case cases[] = {
      {"qel_native_renderer", true},
      {"qel_native_render_height", true},
      {"qel_aspect", true},
      {"window_width", true},
      {"video_mode_height", true},
      {"qel_kbm", true},
      {"present_effect", true},
      {"present_anything_new", true},
      {"input_backend", true},
      {"swap_post_effect", true},
      {"restart_probe_restart", true},
      {"restart_probe_startup", true},
      {"restart_probe_live", false},
      {"audio_mute", false},
      {"qel_menu_pause", false},
      {"no_such_option", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SettingRequiresRestart(c.name), c.restart);
  }
}

}  // namespace
}  // namespace qel
