/*
 * Checks how the native renderer picks its render size, from the pure arithmetic up to the value
 * kept for the process. FitNativeRenderSize turns a request, a display size and an aspect mode
 * into a size within limits. ChooseNativeRenderSize adds the FSR rule and the log lines on top,
 * and NativeRenderDimensions reads the options and keeps its first answer. The first two are
 * driven by tables; the last depends on process-wide state, so the order of its steps matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kuv/cvar.h"
#include "native_graphics/options/native_render_size_choice.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

TEST(FitNativeRenderSize, Cases) {
  struct Case {
    std::int32_t request_width;
    std::int32_t request_height;
    std::int32_t display_width;
    std::int32_t display_height;
    NativeAspectMode aspect;
    std::int32_t width;
    std::int32_t height;
    // True in the rows that end at exactly 1280x720, whether that came from the window, from
    // height 0 or from an unknown display.
    bool engine_default_size;
    // Set when the limits changed the size. Rounding a width to an even number does not count.
    bool scaled_to_fit;
  };
  using A = NativeAspectMode;
  // Derived widths go to the nearest even number: 1200 lines at 16:9 give 2133.3, which becomes
  // 2134, and 600 lines give 1066.7, which becomes 1066. Of the negative heights only -1 follows
  // the window; -7 acts like 0. Cutting to the pixel limit rounds down instead: 5000x4000 scaled
  // by about 0.9159 is 4579.5x3663.6 and ends as 4578x3663. The rows with 2147483647 need wide
  // arithmetic, since raising one line to 480 multiplies that width far past 32 bits.
  const Case cases[] = {
      // The defaults follow the window.
      {0, -1, 1920, 1080, A::kNative, 1920, 1080, false, false},
      {0, -1, 1280, 720, A::kNative, 1280, 720, true, false},
      {0, -1, 3440, 1440, A::kUltrawide, 3440, 1440, false, false},
      // Height 0: the engine's 720 lines at the window's shape.
      {0, 0, 1920, 1080, A::kNative, 1280, 720, true, false},
      {0, 0, 1920, 1200, A::kNative, 1152, 720, false, false},
      {0, -7, 1920, 1080, A::kNative, 1280, 720, true, false},
      // No display: 16:9 at 720 lines; a non-positive side means unknown.
      {0, 0, 0, 0, A::kNative, 1280, 720, true, false},
      {0, -1, 0, 0, A::kNative, 1280, 720, true, false},
      {0, -1, -1, 1080, A::kNative, 1280, 720, true, false},
      // 16:9 aspects take the width from the height, rounding halves away from zero.
      {0, -1, 1920, 1200, A::kLetterbox, 2134, 1200, false, false},
      {1920, 1200, 1920, 1080, A::kStretch, 2134, 1200, false, false},
      {1920, 1080, 2560, 1080, A::kLetterbox, 1920, 1080, false, false},
      {0, 600, 1920, 1080, A::kLetterbox, 1066, 600, false, false},
      // A size with both sides positive is used exactly, odd sides included.
      {1920, 1200, 1920, 1080, A::kNative, 1920, 1200, false, false},
      {1921, 1081, 1920, 1080, A::kNative, 1921, 1081, false, false},
      // A height alone takes the width from the window's shape; rw is not looked at.
      {-5, 600, 1920, 1080, A::kNative, 1066, 600, false, false},
      {0, 1000, 1920, 1080, A::kNative, 1778, 1000, false, false},
      {0, 1080, 1920, 1080, A::kNative, 1920, 1080, false, false},
      // Raised to the minimum.
      {800, 100, 1920, 1080, A::kNative, 3840, 480, false, true},
      {1, 1, 0, 0, A::kNative, 640, 640, false, true},
      // Brought within the maximum side and pixel count; the width stays even.
      {10000, 10000, 1920, 1080, A::kNative, 4096, 4096, false, true},
      {8192, 8192, 0, 0, A::kNative, 4096, 4096, false, true},
      {5000, 4000, 0, 0, A::kNative, 4578, 3663, false, true},
      {9000, 100, 0, 0, A::kNative, 8192, 480, false, true},
      {2147483647, 1, 0, 0, A::kNative, 8192, 480, false, true},
      {0, -1, 2147483647, 1, A::kNative, 8192, 480, false, true},
      // Both: a tall sliver is raised, then cut to the side with the minimum width kept.
      {100, 8000, 0, 0, A::kNative, 640, 8192, false, true},
      {0, 0, 1, 100000, A::kNative, 640, 8192, false, true},
  };
  for (const Case& c : cases) {
    // Default-constructed limits are what the table assumes: at least 640x480, at most 8192 a side
    // and 4096 times 4096 pixels. Changing those defaults moves the expected sizes of the last
    // rows.
    const NativeRenderFit fit = FitNativeRenderSize(c.request_width, c.request_height, c.display_width,
                                                    c.display_height, c.aspect, NativeRenderSizeLimits{});
    // Names the row in a failure message, as the table has no label of its own.
    const std::string where = std::to_string(c.request_width) + "x" + std::to_string(c.request_height) + " on " +
                              std::to_string(c.display_width) + "x" + std::to_string(c.display_height) + " aspect " +
                              std::to_string(static_cast<int>(c.aspect));
    EXPECT_EQ(fit.width, c.width) << where;
    EXPECT_EQ(fit.height, c.height) << where;
    EXPECT_EQ(fit.engine_default_size, c.engine_default_size) << where;
    EXPECT_EQ(fit.scaled_to_fit, c.scaled_to_fit) << where;
  }
}

TEST(FitNativeRenderSize, HonoursGivenLimits) {
  NativeRenderSizeLimits few_pixels;
  // Scaling 1000x1000 to 300000 pixels gives a side of about 547, below the minimum width. The
  // width is held at 640 and the height becomes 300000 / 640 = 468.75, rounded down to 468; 469
  // lines would exceed the limit.
  few_pixels.max_pixels = 300000;
  // The pixel limit wins over the minimum height.
  const NativeRenderFit cut = FitNativeRenderSize(1000, 1000, 0, 0, NativeAspectMode::kNative, few_pixels);
  EXPECT_EQ(cut.width, 640);
  EXPECT_EQ(cut.height, 468);
  EXPECT_TRUE(cut.scaled_to_fit);

  NativeRenderSizeLimits short_side;
  // The longer side sets the scale: 3000 to 2000 is two thirds, so 2000 lines become 1333. The
  // height may be odd; only a derived or scaled width is made even.
  short_side.max_side = 2000;
  const NativeRenderFit side = FitNativeRenderSize(3000, 2000, 0, 0, NativeAspectMode::kNative, short_side);
  EXPECT_EQ(side.width, 2000);
  EXPECT_EQ(side.height, 1333);
}

// Text that is not an exact match falls back to kNative without an error, so a trailing space or a
// capital letter silently selects the default mode.
TEST(NativeAspectMode, ParsesWholeCaseSensitiveText) {
  struct Case {
    const char* text;
    NativeAspectMode mode;
  };
  const Case cases[] = {
      {"native", NativeAspectMode::kNative},
      {"ultrawide", NativeAspectMode::kUltrawide},
      {"letterbox", NativeAspectMode::kLetterbox},
      {"stretch", NativeAspectMode::kStretch},
      {"Stretch", NativeAspectMode::kNative},
      {"stretch ", NativeAspectMode::kNative},
      {"", NativeAspectMode::kNative},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNativeAspectMode(c.text), c.mode) << c.text;
}

TEST(ChooseNativeRenderSize, Cases) {
  struct Case {
    NativeRenderSizeInputs inputs;
    // Width and height are both 0 when the engine's own 1280x720 is kept, although the log line
    // still spells out 1280x720. Callers have to treat 0x0 as "leave the size alone", not as a
    // size.
    std::int32_t width;
    std::int32_t height;
    std::vector<std::string> log_lines;
  };
  // Fills the aggregate by position, so the parameter order here must follow the member order of
  // NativeRenderSizeInputs.
  const auto inputs = [](std::int32_t dw, std::int32_t dh, const char* fsr, std::int32_t rw, std::int32_t rh,
                         std::int32_t ab, std::int32_t reuse, std::int32_t shadow, const char* aspect) {
    return NativeRenderSizeInputs{dw, dh, fsr, rw, rh, ab, reuse, shadow, aspect};
  };
  // While FSR upscales, the requested size is replaced by 0x-1, so the output follows the window
  // and the log reports that request. Quality divides each side by 1.5: 2560x1440 gives 1706x960,
  // with 1706.7 cut down. Ultra performance divides by 3, so 3840x2160 gives 1280x720. In the
  // stretch row, 100 lines are raised to 480, and 480 at 16:9 is 853.3, made even as 854.
  const Case cases[] = {
      {inputs(1920, 1080, "off", 0, -1, 0, 0, 0, "native"),
       1920,
       1080,
       {"Native render size: 1920x1080 (request 0x-1, display 1920x1080, aspect native)"}},
      {inputs(1280, 720, "off", 0, -1, 0, 0, 0, "native"),
       0,
       0,
       {"Native render size: 1280x720 (engine original) (request 0x-1, display 1280x720, aspect native)"}},
      {inputs(1920, 1080, "", 800, 100, 0, 0, 0, "stretch"),
       854,
       480,
       {"Native render size: 854x480 (request 800x100, display 1920x1080, aspect stretch); scaled to fit the "
        "render size limits"}},
      {inputs(2560, 1440, "quality", 1920, 1080, 0, 0, 0, "native"),
       2560,
       1440,
       {"Native render size: FSR quality draws the scene at 1706x960 and upscales it to the output size below; "
        "qel_native_render_width/height (1920x1080) are not used while it upscales",
        "Native render size: 2560x1440 (request 0x-1, display 2560x1440, aspect native)"}},
      {inputs(3840, 2160, "ultra_performance", 0, 0, 0, 0, 0, "letterbox"),
       3840,
       2160,
       {"Native render size: FSR ultra_performance draws the scene at 1280x720 and upscales it to the output size "
        "below; qel_native_render_width/height (0x0) are not used while it upscales",
        "Native render size: 3840x2160 (request 0x-1, display 3840x2160, aspect letterbox)"}},
      // Any alternation or the shadow render keeps FSR from upscaling.
      {inputs(2560, 1440, "quality", 1920, 1080, 2, 0, 0, "native"),
       1920,
       1080,
       {"Native render size: 1920x1080 (request 1920x1080, display 2560x1440, aspect native)"}},
      {inputs(2560, 1440, "balanced", 1920, 1080, 0, 1, 0, "native"),
       1920,
       1080,
       {"Native render size: 1920x1080 (request 1920x1080, display 2560x1440, aspect native)"}},
      {inputs(2560, 1440, "performance", 1920, 1080, 0, 0, 5, "native"),
       1920,
       1080,
       {"Native render size: 1920x1080 (request 1920x1080, display 2560x1440, aspect native)"}},
      // native_aa and texts that are not modes do not upscale.
      {inputs(2560, 1440, "native_aa", 1920, 1080, 0, 0, 0, "native"),
       1920,
       1080,
       {"Native render size: 1920x1080 (request 1920x1080, display 2560x1440, aspect native)"}},
      {inputs(2560, 1440, "Quality", 0, 0, 0, 0, 0, "native"),
       0,
       0,
       {"Native render size: 1280x720 (engine original) (request 0x0, display 2560x1440, aspect native)"}},
  };
  for (const Case& c : cases) {
    const NativeRenderSizeChoice choice = ChooseNativeRenderSize(c.inputs, true);
    // The size line comes last, after any FSR line, so back() labels the row in both forms.
    EXPECT_EQ(choice.dimensions.first, c.width) << c.log_lines.back();
    EXPECT_EQ(choice.dimensions.second, c.height) << c.log_lines.back();
    EXPECT_EQ(choice.log_lines, c.log_lines);
    // With false the choice is made without building log text.
    EXPECT_TRUE(ChooseNativeRenderSize(c.inputs, false).log_lines.empty());
  }
}

// Chosen once per process, so this is the only test that asks for it.
TEST(NativeRenderDimensions, ChosenOnceAndLogged) {
  test::LogCapture log;
  // All three options must be set before the first call below, because that call fixes the answer
  // for the rest of the process.
  ASSERT_TRUE(kuv::cvar::SetFlagByName("window_width", "2560"));
  ASSERT_TRUE(kuv::cvar::SetFlagByName("window_height", "1440"));
  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_fsr", "quality"));

  const auto first = NativeRenderDimensions();
  EXPECT_EQ(first.first, 2560);
  EXPECT_EQ(first.second, 1440);
  EXPECT_TRUE(log.Contains("Native render size: FSR quality draws the scene at 1706x960"));
  // The text stops before the aspect word, which this test does not set.
  EXPECT_TRUE(log.Contains("Native render size: 2560x1440 (request 0x-1, display 2560x1440, aspect "));

  ASSERT_TRUE(kuv::cvar::SetFlagByName("qel_native_fsr", "off"));
  ASSERT_TRUE(kuv::cvar::SetFlagByName("window_width", "1280"));
  // FSR is now off and the window is 1280 wide, so an equal result shows that the options were not
  // read again.
  EXPECT_EQ(NativeRenderDimensions(), first);

  // Puts the options back for other tests in the same process. The chosen dimensions cannot be
  // undone this way.
  kuv::cvar::ResetToDefault("qel_native_fsr");
  kuv::cvar::ResetToDefault("window_width");
  kuv::cvar::ResetToDefault("window_height");
}

}  // namespace
}  // namespace qel::native
