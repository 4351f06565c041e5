/*
 * Checks how a 16:9 canvas is fitted into a render target of another shape, first as a scale and
 * offset, then as scissor rectangles moved by the same transform. Each test builds its own values,
 * so they share no state. The second expects the scissor to change while the viewport width and
 * the tail word pass through untouched.
 */
#include "native_graphics/scene/native_ui_canvas_scale.h"

#include <gtest/gtest.h>

namespace qel::native {
namespace {

TEST(NativeUiCanvasScaleTest, TransformsByTargetSizeAndOption) {
  struct Case {
    std::uint32_t width, height;
    bool native_size;
    const char* option;
    NativeUiCanvasTransform expected;
  };
  const NativeUiCanvasTransform identity{};
  // The side with room to spare is cut: 1920 / 2560 = 0.75 across, 720 / 1024 = 0.703125 down. A
  // zero width or height gives identity.
  const Case cases[] = {
      {1920, 1080, true, "16:9", identity},
      {1920, 1080, true, "full", identity},
      {2560, 1080, true, "16:9", {0.75f, 0.0f, 1.0f, 0.0f}},
      {2560, 1080, true, "console", {0.75f, 0.0f, 1.0f, 0.0f}},
      {2560, 1080, true, "safe", {0.75f, 0.0f, 1.0f, 0.0f}},
      {1280, 1024, true, "16:9", {1.0f, 0.0f, 0.703125f, 0.0f}},
      {2560, 1080, true, "full", identity},
      {2560, 1080, true, "16:10", identity},  // any other value stretches
      {2560, 1080, false, "16:9", identity},  // the engine's own size
      {0, 1080, true, "16:9", identity},
      {2560, 0, true, "16:9", identity},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveNativeUiCanvasScale(c.width, c.height, c.native_size, c.option), c.expected)
        << c.width << "x" << c.height << " " << c.option;
  }
  // An area off centre by a pixel: 1281 wide keeps 1280 at x offset 0.
  const NativeUiCanvasTransform odd = ComputeNativeUiCanvasTransform(1281, 720, true);
  // The kept area is centred at 640 and the target at 640.5, so the offset is 2 * 640 / 1281 - 1,
  // slightly negative.
  EXPECT_EQ(odd.scale_x, static_cast<float>(1280.0 / 1281.0));
  EXPECT_EQ(odd.offset_x, static_cast<float>(1280.0 / 1281.0 - 1.0));
}

TEST(NativeUiCanvasScaleTest, ScissorsFollowTheArea) {
  const NativeUiCanvasTransform pillar = ComputeNativeUiCanvasTransform(2560, 1080, true);
  struct Case {
    NativeBackendScissor in;
    NativeBackendScissor out;
  };
  // An x edge lands at 320 + 0.75 * x: 100 gives 395, -50 gives 282.5 and is expected as 282, 3000
  // gives 2570 and is cut to 2560.
  const Case cases[] = {
      {{0, 0, 2560, 1080}, {320, 0, 2240, 1080}},
      {{1280, 540, 2560, 1080}, {1280, 540, 2240, 1080}},
      {{100, 100, 100, 200}, {395, 100, 395, 200}},  // empty stays empty
      {{-50, 0, 3000, 1080}, {282, 0, 2560, 1080}},  // mapped, then clamped to the target
  };
  for (const Case& c : cases) {
    NativeUiViewportState state;
    state.viewport.width = 2560;
    state.scissor = c.in;
    state.tail = 0xABCD;
    const NativeUiViewportState mapped = ApplyNativeUiCanvasScale(state, pillar, 2560, 1080);
    // The left edge differs in each row, so it identifies the failing case.
    EXPECT_EQ(mapped.scissor.left, c.out.left) << c.in.left;
    EXPECT_EQ(mapped.scissor.top, c.out.top) << c.in.left;
    EXPECT_EQ(mapped.scissor.right, c.out.right) << c.in.left;
    EXPECT_EQ(mapped.scissor.bottom, c.out.bottom) << c.in.left;
    EXPECT_EQ(mapped.viewport.width, 2560.0f);
    EXPECT_EQ(mapped.tail, 0xABCDu);
  }
  NativeUiViewportState state;
  state.scissor = {7, 8, 9, 10};
  const NativeUiViewportState same = ApplyNativeUiCanvasScale(state, NativeUiCanvasTransform{}, 2560, 1080);
  EXPECT_EQ(same.scissor.left, 7);
  EXPECT_EQ(same.scissor.bottom, 10);
}

}  // namespace
}  // namespace qel::native
