/*
 * Checks the functions that turn stored setting texts and numbers into what the settings pages
 * show: list entries, labels, help lines and editor visibility. Most tests walk a table of inputs
 * with the expected results. The functions work on their arguments alone, so the cases share no
 * state and can be reordered. Two outcomes recur for a value that fits no entry: some lists fall
 * back to a real entry, while others return -1 so that the row can show a custom text. Text
 * matches are exact, including case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_controls_choices.h"
#include "settings/settings_display_choices.h"
#include "settings/settings_graphics_choices.h"
#include "settings/settings_performance_choices.h"
#include "settings/settings_row_values.h"
#include "settings/settings_segment_widths.h"

namespace qel {
namespace {

// A segment needs its text plus 10 of padding. In the second case 312 less three gaps of 4 leaves
// 300, a share of 75, but the first label needs 100. The needs add up to 240, and the spare 60 is
// split evenly, 15 each: 115, 65, 65, 55. With too little room the widths overflow it instead of
// clipping a label.
TEST(SettingsSegmentWidthsTest, NoLabelIsNarrowerThanItsText) {
  struct Case {
    std::vector<float> labels;
    float room;
    std::vector<float> widths;
  };
  // Gap 4, padding 5 on each side.
  const Case cases[] = {
      {{20, 30}, 104, {50, 50}},                   // equal shares hold every label
      {{90, 40, 40, 30}, 312, {115, 65, 65, 55}},  // "Performance" would be clipped in a share of 75
      {{90, 40, 40, 30}, 252, {100, 50, 50, 40}},  // just enough room: no spare
      {{90, 40}, 100, {100, 50}},                  // too little room: each as wide as its label
      {{}, 100, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SegmentWidths(c.labels, c.room, 4.0f, 5.0f), c.widths) << c.room;
  }
}

TEST(SettingsDisplayChoicesTest, WindowSizesMatchOnlyWhenBothSidesAreEqual) {
  struct Case {
    std::int32_t width, height;
    int entry;
  };
  // Entry 9 is the custom entry and takes whatever matches no listed size. 1920 x 1200 lands there
  // because its height differs from entry 2, although the width is the same.
  const Case cases[] = {{1280, 720, 0}, {1920, 1080, 2}, {5120, 1440, 8}, {1366, 768, 9}, {1920, 1200, 9},
                        {0, 0, 9}};
  for (const Case& c : cases) EXPECT_EQ(WindowSizeEntryFor(c.width, c.height), c.entry) << c.width;
  // "Custom" shows its editor without the flag.
  EXPECT_TRUE(ShowCustomWindowSize(WindowSizeEntryFor(1366, 768), false));
  EXPECT_FALSE(ShowCustomWindowSize(WindowSizeEntryFor(1280, 720), false));
  EXPECT_TRUE(ShowCustomWindowSize(WindowSizeEntryFor(1280, 720), true));
}

// A 1600 x 1000 display offers no size past it; an unknown one all.
TEST(SettingsDisplayChoicesTest, TheWindowSizeListFitsTheDisplay) {
  EXPECT_EQ(WindowSizeEntriesFor(1600, 1000), (std::vector<int>{0, 1, kCustomWindowSizeEntry}));
  EXPECT_EQ(WindowSizeEntriesFor(2560, 1440), (std::vector<int>{0, 1, 2, 3, 4, kCustomWindowSizeEntry}));
  // Even a display smaller than the smallest listed size keeps the custom entry, so the list is
  // not left empty.
  EXPECT_EQ(WindowSizeEntriesFor(1024, 768), (std::vector<int>{kCustomWindowSizeEntry}));
  EXPECT_EQ(WindowSizeEntriesFor(0, 0).size(), kWindowSizeEntries.size());
  // The custom entry is part of this list too, so its own table row also has to stay within the
  // display.
  for (const int entry : WindowSizeEntriesFor(1600, 1000)) {
    EXPECT_LE(kWindowSizeEntries[entry].width, 1600);
    EXPECT_LE(kWindowSizeEntries[entry].height, 1000);
  }
}

TEST(SettingsDisplayChoicesTest, TheCustomWindowEditorAppliesOnlyValidNewSizes) {
  struct Case {
    std::int32_t width, height;
    bool applies;
  };
  // Valid sizes run from 640 x 480 to 16384 on a side. 1366 x 768 is valid but equals the current
  // size passed as the last two arguments, so there is nothing to apply.
  const Case cases[] = {{639, 480, false},   {640, 479, false},    {640, 480, true},   {16385, 1000, false},
                        {16384, 16384, true}, {1000, 16385, false}, {1366, 768, false}, {-5, 720, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CustomWindowSizeApplies(c.width, c.height, 1366, 768), c.applies) << c.width << "x" << c.height;
  }
}

TEST(SettingsDisplayChoicesTest, AspectEntriesCarryTheLetterboxSwitch) {
  struct Case {
    const char* text;
    int entry;
    const char* letterbox;
  };
  // "stretch" is the one entry here that turns the letterbox off. "Stretch" does not match because
  // of its case and falls back to entry 0.
  const Case cases[] = {{"native", 0, "true"},    {"ultrawide", 1, "true"}, {"letterbox", 2, "true"},
                        {"stretch", 3, "false"},  {"Stretch", 0, "true"},   {"", 0, "true"}};
  for (const Case& c : cases) {
    const int entry = AspectEntry(c.text);
    EXPECT_EQ(entry, c.entry) << c.text;
    // Both settings are written as one group, so changing the aspect cannot leave a letterbox
    // value behind that belongs to the previous choice.
    const SettingPairs group = AspectGroup(entry);
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0].first, "qel_aspect");
    EXPECT_EQ(group[0].second, kAspectValues[entry]);
    EXPECT_EQ(group[1].first, "present_letterbox");
    EXPECT_EQ(group[1].second, c.letterbox) << c.text;
  }
}

TEST(SettingsDisplayChoicesTest, MenuSizeReadsClampedAndWritesAFraction) {
  struct Case {
    const char* text;
    float percent;
  };
  // The stored factor is shown as a percentage clamped to 50..200, so "3" reads as 200 and "0.1"
  // as 50. "nan" needs its own handling because it can parse as a float yet fails every
  // comparison, so a plain clamp might let it through.
  const Case cases[] = {{"", 100.0f}, {"1.5", 150.0f}, {"3", 200.0f}, {"0.1", 50.0f}, {"abc", 100.0f},
                        {"nan", 100.0f}, {"1.000000", 100.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(MenuSizePercent(c.text), c.percent) << c.text;
  EXPECT_EQ(MenuScaleText(150.0f), "1.500000");
  EXPECT_EQ(DisplayModeEntry("borderless"), 1);
  EXPECT_EQ(DisplayModeEntry("fullscreen"), 0);
  EXPECT_EQ(HudSafeAreaEntry("full"), 1);
  EXPECT_EQ(PresentFilterEntry("bilinear"), 1);
  EXPECT_EQ(PresentFilterEntry("sharp"), 0);
}

TEST(SettingsPerformanceChoicesTest, FrameRateEntriesAndTheCustomText) {
  struct Case {
    bool unlocked;
    std::int64_t cap;
    int entry;
    const char* custom;
  };
  // Locked with a cap of 0 or less, or of 60 and up, is the plain entry 0; a lower cap such as 30
  // really changes the rate and is shown as custom. Unlocked, 0 or less means entry 5, 144 and 240
  // have entries of their own, and 100 has none.
  const Case cases[] = {
      {false, 0, 0, ""},   {false, 75, 0, ""},  {false, 60, 0, ""},   {false, -1, 0, ""},
      {false, 30, -1, "Custom (locked, cap 30)"}, {false, 1, -1, "Custom (locked, cap 1)"},
      {true, 0, 5, ""},    {true, -7, 5, ""},   {true, 144, 2, ""},   {true, 240, 4, ""},
      {true, 100, -1, "Custom (unlocked, cap 100)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameRateEntryFor(c.unlocked, c.cap), c.entry) << c.unlocked << " " << c.cap;
    // The custom text is checked just for entry -1, where no list entry describes the setting.
    if (c.entry < 0) {
      EXPECT_EQ(FrameRateCustomText(c.unlocked, c.cap), c.custom);
    }
  }
}

TEST(SettingsPerformanceChoicesTest, Direct3D11LimitsTheFrameRateAndLowLatency) {
  EXPECT_FALSE(SceneBackendIsD3d12("d3d11"));
  EXPECT_TRUE(SceneBackendIsD3d12("d3d12"));
  // A bit mask with bit n for entry n: 0x3E is binary 111110, so entries 1 to 5 are disabled and
  // entry 0 stays available.
  EXPECT_EQ(FrameRateDisabledEntries(false), 0x3Eu);
  EXPECT_EQ(FrameRateDisabledEntries(true), 0u);
  EXPECT_STREQ(FrameRateHelp(false), "Above 60 needs Direct3D 12 (Graphics > Graphics API).");
  EXPECT_STREQ(LowLatencyHelp(false), "Needs Direct3D 12 (Graphics > Graphics API).");
}

TEST(SettingsPerformanceChoicesTest, OverlayVsyncAndPriorityReadings) {
  struct Overlay {
    bool show;
    const char* detail;
    int entry;
  };
  // A hidden overlay is entry 0 whatever its detail says. When shown, the detail is clamped to
  // 0..2 and moved up by one: "7" becomes 2 and then entry 3, "-1" becomes 0 and then entry 1.
  const Overlay overlays[] = {{false, "2", 0}, {true, "7", 3}, {true, "-1", 1}, {true, "", 2}, {true, "1", 2},
                              {true, "abc", 1}};
  for (const Overlay& c : overlays) EXPECT_EQ(PerfOverlayEntry(c.show, c.detail), c.entry) << c.detail;
  // "0" still reads as on here, while "false" reads as off.
  EXPECT_TRUE(VsyncOn("0"));
  EXPECT_TRUE(VsyncOn(""));
  EXPECT_FALSE(VsyncOn("false"));
  struct Priority {
    const char* text;
    int entry;
  };
  // Numbers are clamped to 0..2, and text without a number reads as 0.
  const Priority priorities[] = {{"", 2}, {"0", 0}, {"7", 2}, {"-3", 0}, {"x", 0}};
  for (const Priority& c : priorities) EXPECT_EQ(CpuPriorityEntry(c.text), c.entry) << c.text;
}

TEST(SettingsGraphicsChoicesTest, FsrScenesAreTruncatedAndAtLeastOne) {
  struct Case {
    const char* mode;
    std::int32_t width, height;
    RenderSize scene;
  };
  // Balanced divides each side by 1.7: 1920 / 1.7 = 1129.4 and 1080 / 1.7 = 635.3, cut to 1129 x
  // 635. Rounding up would not match. For the tiny 2 x 1 target the division truncates to 0, which
  // is raised to 1.
  const Case cases[] = {{"balanced", 1920, 1080, {1129, 635}}, {"quality", 1920, 1080, {1280, 720}},
                        {"performance", 3840, 2160, {1920, 1080}}, {"ultra_performance", 2, 1, {1, 1}},
                        {"native_aa", 1920, 1080, {1920, 1080}},   {"off", 7, 9, {7, 9}}};
  for (const Case& c : cases) EXPECT_EQ(FsrSceneSize(c.mode, c.width, c.height), c.scene) << c.mode;
}

TEST(SettingsGraphicsChoicesTest, RenderResolutionEntriesAndTheCustomEditorLimits) {
  struct Entry {
    std::int32_t width, height;
    int entry;
  };
  // A width of 0 marks a preset chosen by height. Once a width is given the size is custom, so
  // 1920 x 1080 is entry 7 even though height 1080 alone is entry 2.
  const Entry entries[] = {{0, 1080, 2}, {0, 0, 0}, {0, -1, 6}, {1920, 1080, 7}, {0, 1000, 7}};
  for (const Entry& c : entries) EXPECT_EQ(RenderSizeEntryFor(c.width, c.height), c.entry) << c.height;
  struct Limit {
    std::int32_t width, height;
    bool valid;
  };
  // The area is limited as well as the sides: 8192 x 2048 is 16,777,216 pixels and passes, while
  // 8192 x 2049 fails although both sides are in range.
  const Limit limits[] = {{8192, 2048, true}, {8192, 2049, false}, {639, 480, false}, {640, 480, true},
                          {640, 8193, false}};
  for (const Limit& c : limits) EXPECT_EQ(CustomRenderSizeValid(c.width, c.height), c.valid) << c.width;
  EXPECT_STREQ(CustomRenderSizeHelp(false),
               "Out of range: 640 to 8192 wide, 480 to 8192 high, up to 16.7 million pixels (5120 x 2880).");
}

TEST(SettingsGraphicsChoicesTest, FsrUpscalingOverridesTheRenderResolution) {
  RenderResolutionInputs inputs;
  inputs.window_width = 1920;
  inputs.window_height = 1080;
  inputs.fsr_registered = true;
  inputs.fsr = "balanced";
  inputs.aspect = "native";
  // The second argument is true, yet the custom editor stays hidden below, because upscaling
  // decides the size.
  const RenderResolutionView view = ViewRenderResolution(inputs, true);
  EXPECT_TRUE(view.upscaling);
  EXPECT_EQ(view.preview, "Set by FSR (1129 x 635)");
  EXPECT_TRUE(view.help.starts_with("Overridden by FSR upscaling: the 3D scene renders at 1129 x 635 and is "
                                    "upscaled to 1920 x 1080 (the window)."))
      << view.help;
  EXPECT_FALSE(view.show_custom_editor);
  EXPECT_EQ(FsrSceneLine(inputs, FsrEntry("balanced")), "3D scene 1129 x 635, upscaled to 1920 x 1080");

  // Native AA does not override; its line names the full size.
  inputs.fsr = "native_aa";
  // With a staged height of -1 the help line gives the render size as the window's own 1920 x
  // 1080.
  inputs.staged_height = -1;
  const RenderResolutionView native_aa = ViewRenderResolution(inputs, false);
  EXPECT_FALSE(native_aa.upscaling);
  EXPECT_TRUE(native_aa.preview.empty());
  EXPECT_EQ(FsrSceneLine(inputs, FsrEntry("native_aa")), "3D scene 1920 x 1080, anti-aliased at full resolution");
  EXPECT_EQ(FsrSceneLine(inputs, FsrEntry("off")), "");
  EXPECT_TRUE(native_aa.help.starts_with("Renders at 1920 x 1080 in a 1920 x 1080 window. ")) << native_aa.help;

  // Without FSR registered nothing overrides.
  inputs.fsr_registered = false;
  inputs.fsr = "balanced";
  inputs.staged_width = 1920;
  inputs.staged_height = 1080;
  const RenderResolutionView fixed = ViewRenderResolution(inputs, false);
  EXPECT_FALSE(fixed.upscaling);
  EXPECT_EQ(fixed.entry, kCustomRenderSizeEntry);
  EXPECT_TRUE(fixed.show_custom_editor);
}

TEST(SettingsGraphicsChoicesTest, QualityPresetsMatchWithinTheSharpnessTolerance) {
  struct Case {
    std::int32_t anisotropic, msaa;
    bool fsr_registered;
    const char* fsr;
    double sharpness;
    int preset;
  };
  // Preset 4 means that none matches. The sharpness target is 0.4: 0.404 and 0.396 still match,
  // 0.41 does not. Without FSR registered its mode and sharpness are ignored, as in the case with
  // 0.9. The expected MSAA value depends on FSR too: preset 3 goes with 1 alongside native_aa, but
  // with 4 when FSR is not registered.
  const Case cases[] = {
      {4, 1, true, "quality", 0.404, 2},  {4, 1, true, "quality", 0.41, 4},   {4, 1, true, "quality", 0.396, 2},
      {5, 1, true, "native_aa", 0.3, 3},  {4, 0, true, "quality", 0.4, 4},    {3, 0, false, "", 0.0, 1},
      {3, 1, false, "", 0.0, 4},          {2, 1, false, "balanced", 0.9, 0},  {5, 4, false, "", 0.0, 3},
      {-1, 0, false, "", 0.0, 4},
  };
  for (const Case& c : cases) {
    const QualityPresetInputs inputs{c.anisotropic, c.msaa, c.fsr_registered, c.fsr, c.sharpness};
    EXPECT_EQ(MatchQualityPreset(inputs), c.preset) << c.anisotropic << " " << c.msaa << " " << c.sharpness;
  }
}

TEST(SettingsGraphicsChoicesTest, RendererMsaaFilteringAndClassicReadings) {
  EXPECT_EQ(RendererEntry("native"), 0);
  EXPECT_EQ(RendererEntry("off"), 1);
  EXPECT_EQ(RendererEntry(""), 1);
  // An unknown renderer gives -1 and is shown by its text, whereas an unknown graphics API falls
  // back to entry 0.
  EXPECT_EQ(RendererEntry("world"), -1);
  EXPECT_EQ(CustomValueText("world"), "Custom (world)");
  EXPECT_EQ(GraphicsApiEntry("d3d11"), 1);
  EXPECT_EQ(GraphicsApiEntry("vulkan"), 0);
  struct Msaa {
    std::int64_t value;
    int entry;
  };
  // The entry is a list position and not the sample count: 4 samples are entry 3. Unlisted counts
  // such as 8 fall back to entry 0.
  for (const Msaa& c : {Msaa{0, 0}, Msaa{1, 1}, Msaa{2, 2}, Msaa{4, 3}, Msaa{8, 0}, Msaa{-1, 0}}) {
    EXPECT_EQ(MsaaEntry(c.value), c.entry) << c.value;
  }
  struct Filter {
    const char* text;
    int entry;
  };
  // The entry is the number plus one, kept within 0..6: "4" gives 5 and "9" gives 6. The long
  // number does not fit in 64 bits and has to saturate to the top entry instead of wrapping round.
  for (const Filter& c : {Filter{"9", 6}, Filter{"", 0}, Filter{"-1", 0}, Filter{"-7", 0}, Filter{"0", 1},
                          Filter{"4", 5}, Filter{"99999999999999999999", 6}}) {
    EXPECT_EQ(AnisotropicEntry(c.text), c.entry) << c.text;
  }
  // The classic presenter row is hidden just for the native renderer on Direct3D 12; changing
  // either one brings it back.
  EXPECT_FALSE(ShowClassicPresenter("native", "d3d12"));
  EXPECT_TRUE(ShowClassicPresenter("native", "d3d11"));
  EXPECT_TRUE(ShowClassicPresenter("off", "d3d12"));
  EXPECT_EQ(PostEffectEntry("fxaa_extreme"), 2);
  EXPECT_EQ(PresentEffectEntry("fsr3"), 4);
  EXPECT_EQ(PresentEffectEntry("FSR"), 0);
  EXPECT_EQ(FsrEntry("ultra_performance"), 5);
  EXPECT_EQ(FsrEntry("sharp"), 0);
}

TEST(SettingsControlsChoicesTest, AnUnknownChordIsShownAsCustomOverTheOffEntry) {
  struct Case {
    const char* text;
    int selection;
    const char* preview;
  };
  // "off" and an unknown chord select the same entry 3. The preview tells them apart: it is filled
  // for the unknown chord, so the row does not claim that the chord is off.
  const Case cases[] = {{"back+start", 0, ""}, {"off", 3, ""}, {"back+x", 3, "Custom (back+x)"},
                        {"", 3, "Custom ()"}};
  for (const Case& c : cases) {
    const ChordChoice choice = MenuChordChoice(c.text);
    EXPECT_EQ(choice.selection, c.selection) << c.text;
    EXPECT_EQ(choice.preview, c.preview) << c.text;
  }
  EXPECT_EQ(ChoiceEntryFor(kReloadPadEntries, "ls"), 1);
  EXPECT_EQ(ChoiceEntryFor(kReloadPadEntries, "lb"), -1);
  EXPECT_EQ(ControllerApiEntry("xinput"), 1);
  EXPECT_EQ(ControllerApiEntry("XInput"), 0);
}

TEST(SettingsControlsChoicesTest, PercentRowsClampAndShowOffAtZero) {
  struct Case {
    const char* text;
    int value;
    const char* format;
  };
  // Values are clamped to 0..90, so "95" reads as 90.
  const Case cases[] = {{"0", 0, "Off"}, {"95", 90, "%d%%"}, {"-5", 0, "Off"}, {"", 0, "Off"}, {"28", 28, "%d%%"},
                        {"garbage", 0, "Off"}};
  for (const Case& c : cases) {
    EXPECT_EQ(PercentRowValue(c.text), c.value) << c.text;
    // The format is chosen from the clamped value: "-5" becomes 0 and shows "Off". The doubled
    // percent sign prints a single one, so 28 shows as "28%".
    EXPECT_STREQ(PercentRowFormat(PercentRowValue(c.text)), c.format) << c.text;
  }
}

TEST(SettingsControlsChoicesTest, TheConnectedLineNamesThePadsAndTheBackEnd) {
  const std::vector<SettingsPad> none;
  const std::vector<SettingsPad> two = {{"Xbox Controller", {}}, {"DualSense", {}}};
  // Without a back end the pads passed in are not named, even though the list has two entries.
  EXPECT_EQ(ConnectedControllersText(PadBackend::kNone, two), "Controllers start with the game");
  EXPECT_EQ(ConnectedControllersText(PadBackend::kSdl, none), "None (SDL)");
  EXPECT_EQ(ConnectedControllersText(PadBackend::kXInput, none), "None (XInput)");
  EXPECT_EQ(ConnectedControllersText(PadBackend::kSdl, two), "Xbox Controller, DualSense  (SDL)");
}

TEST(SettingsControlsChoicesTest, MouseRowsSelectTheExactAction) {
  EXPECT_EQ(MouseActionEntry("jump"), 3);
  EXPECT_EQ(MouseActionEntry(""), 0);
  EXPECT_EQ(MouseActionEntry("Jump"), 0);
  EXPECT_EQ(MouseActionEntry("reload"), 12);
}

TEST(SettingsRowValuesTest, IntegersReadTheLeadingNumber) {
  struct Case {
    const char* text;
    std::int64_t if_empty;
    std::int64_t value;
  };
  // Reading stops at the first character that is not part of the number, so "15px" gives 15. Text
  // that does not start with a number gives 0 and not the fallback: "abc" with fallback 3 is 0.
  const Case cases[] = {{"", 7, 7}, {"12", 0, 12}, {"-5", 0, -5}, {"abc", 3, 0}, {"+4", 0, 4}, {"15px", 0, 15}};
  for (const Case& c : cases) EXPECT_EQ(SettingInteger(c.text, c.if_empty), c.value) << c.text;
  // Too large for 32 bits, so the value is held at the largest int32 instead of losing its upper
  // bits.
  EXPECT_EQ(SettingInt32("99999999999"), 2147483647);
  EXPECT_TRUE(SettingIsOn("1"));
  EXPECT_FALSE(SettingIsOn("True"));
  EXPECT_EQ(SettingFloatText(0.4), "0.400000");
}

}  // namespace
}  // namespace qel
