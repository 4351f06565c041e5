/*
 * Checks the readers that take staged values as a parameter, so no shared state has to be cleared
 * between cases. A staged value hides the registry's, and an unknown option reads as empty text.
 */
#include "settings/setting_value.h"

#include <gtest/gtest.h>

#include "kuv/cvar.h"
#include "kuv/cvar_define.h"

KUV_DEFINE_string(setting_value_probe, "registry", "Test", "Probe of the settings reader");

namespace qel {
namespace {

TEST(ReadSettingValue, StagedValueWinsOverTheRegistry) {
  EXPECT_EQ(ReadSettingValue("setting_value_probe"), "registry");
  EXPECT_EQ(ReadSettingValue("setting_value_probe", {{"setting_value_probe", "staged"}}), "staged");
  EXPECT_EQ(ReadSettingValue("no_such_option"), "");
}

TEST(ConfiguredWindowSize, WindowSizeThenVideoMode) {
  struct Case {
    const char* name;
    StagedSettings staged;
    int width;
    int height;
  };
  // A zero on either side rules out the whole pair: 1600 x 0 is skipped and the video mode gives
  // 1280 x 720. When the video mode is empty as well, 1280 x 720 is the last resort.
  const Case cases[] = {
      {"window size", {{"window_width", "1600"}, {"window_height", "900"}}, 1600, 900},
      {"no window size", {{"window_width", "0"}, {"window_height", "0"}, {"video_mode_width", "1920"},
                          {"video_mode_height", "1080"}}, 1920, 1080},
      {"half a window size",
       {{"window_width", "1600"}, {"window_height", "0"}, {"video_mode_width", "1280"}, {"video_mode_height", "720"}},
       1280, 720},
      {"empty video mode",
       {{"window_width", "0"}, {"window_height", "0"}, {"video_mode_width", ""}, {"video_mode_height", ""}}, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowSize size = ConfiguredWindowSize(c.staged);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

}  // namespace
}  // namespace qel
