/*
 * Checks the functions that build a viewport and scissor from bounds, depth range and an optional
 * clip, and the one that scales the scissor of a canvas. Small helpers flatten the results into
 * arrays and tuples, so a table row can be compared in one step. Refusals are checked by their
 * exact message, and a refused scaling must leave the scissor as it was.
 */
#include "native_graphics/backend/native_viewport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace qel::native {
namespace {

using Rect = std::array<std::int32_t, 4>;

// Holds the four edges, whereas the viewport tuple below holds a corner and a size.
Rect ScissorOf(const NativeViewport& v) { return {v.scissor.left, v.scissor.top, v.scissor.right, v.scissor.bottom}; }

auto ViewportOf(const NativeViewport& v) {
  return std::make_tuple(v.viewport.x, v.viewport.y, v.viewport.width, v.viewport.height, v.viewport.min_depth,
                         v.viewport.max_depth);
}

NativeBackendScissor Scissor(const Rect& r) { return NativeBackendScissor{r[0], r[1], r[2], r[3]}; }

constexpr const char* kBounds = "unsupported native viewport bounds/depth range";
constexpr const char* kScale = "invalid native canvas scissor scale";

// Fails when the call returns normally. Only runtime errors are caught, so an exception outside
// that family also fails the test.
template <typename Call>
void ExpectRefused(Call call, const char* message) {
  try {
    call();
    ADD_FAILURE() << "expected: " << message;
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), message);
  }
}

TEST(NativeViewportTest, MakesViewports) {
  struct Case {
    const char* name;
    std::uint32_t x, y, width, height;
    float depth_a, depth_b;
    bool clip;
    Rect clip_rect;
    std::tuple<float, float, float, float, float, float> viewport;
    Rect scissor;
    bool inverted;
  };
  // The scissor is the viewport rectangle cut by the clip when clipping is on: 16 + 100 gives the
  // right edge 116, and a clip bottom of 600 is cut to 480. A clip that misses or merely touches
  // the viewport gives all zeros rather than crossed edges. Depth given from 1 to 0 is stored as 0
  // to 1 with the inverted flag set, while equal depths do not set it. The largest edge allowed is
  // 0x7FFF, reached here by 0x7FFE + 1.
  const Case cases[] = {
      {"plain", 0, 0, 640, 480, 0.0f, 1.0f, false, {}, {0, 0, 640, 480, 0, 1}, {0, 0, 640, 480}, false},
      {"offset, partial depth",
       16,
       8,
       100,
       50,
       0.25f,
       0.75f,
       false,
       {},
       {16, 8, 100, 50, 0.25f, 0.75f},
       {16, 8, 116, 58},
       false},
      {"reversed depth", 0, 0, 64, 64, 1.0f, 0.0f, false, {}, {0, 0, 64, 64, 0, 1}, {0, 0, 64, 64}, true},
      {"clip ignored when off",
       0,
       0,
       64,
       64,
       0.0f,
       1.0f,
       false,
       {10, 10, 20, 20},
       {0, 0, 64, 64, 0, 1},
       {0, 0, 64, 64},
       false},
      {"clipped",
       0,
       0,
       640,
       480,
       0.0f,
       1.0f,
       true,
       {10, 20, 100, 600},
       {0, 0, 640, 480, 0, 1},
       {10, 20, 100, 480},
       false},
      {"clip outside is empty",
       0,
       0,
       640,
       480,
       0.0f,
       1.0f,
       true,
       {700, 0, 800, 480},
       {0, 0, 640, 480, 0, 1},
       {0, 0, 0, 0},
       false},
      {"clip touching is empty",
       0,
       0,
       640,
       480,
       0.0f,
       1.0f,
       true,
       {0, 480, 640, 500},
       {0, 0, 640, 480, 0, 1},
       {0, 0, 0, 0},
       false},
      {"largest extent",
       0x7FFE,
       0,
       1,
       0x7FFF,
       0.0f,
       0.0f,
       false,
       {},
       {32766, 0, 1, 32767, 0, 0},
       {0x7FFE, 0, 0x7FFF, 0x7FFF},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NativeViewport v =
        MakeNativeViewport(c.x, c.y, c.width, c.height, c.depth_a, c.depth_b, c.clip, Scissor(c.clip_rect));
    EXPECT_EQ(ViewportOf(v), c.viewport);
    EXPECT_EQ(ScissorOf(v), c.scissor);
    EXPECT_EQ(v.depth_inverted, c.inverted);
  }
}

TEST(NativeViewportTest, RefusesBoundsAndDepthRanges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint32_t x, y, width, height;
    float depth_a, depth_b;
  };
  // The first two rows end at 0x8000, one past the limit. In the next two, position plus size
  // wraps to 0 in 32 bits, so a check on the plain sum alone would accept them. The rest put NaN,
  // infinity or a value outside 0 to 1 in either depth.
  const Case cases[] = {
      {0x7FFF, 0, 1, 1, 0.0f, 1.0f},     {0, 0x7FFF, 1, 1, 0.0f, 1.0f}, {0xFFFFFFFF, 0, 1, 1, 0.0f, 1.0f},
      {0, 1, 1, 0xFFFFFFFF, 0.0f, 1.0f}, {0, 0, 1, 1, nan, 1.0f},       {0, 0, 1, 1, 0.0f, nan},
      {0, 0, 1, 1, -inf, 1.0f},          {0, 0, 1, 1, 0.0f, inf},       {0, 0, 1, 1, -0.125f, 1.0f},
      {0, 0, 1, 1, 0.0f, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height << " " << c.depth_a
                                    << ".." << c.depth_b);
    ExpectRefused([&] { MakeNativeViewport(c.x, c.y, c.width, c.height, c.depth_a, c.depth_b, false, {}); }, kBounds);
    ExpectRefused([&] { MakeNativeViewportStrict(c.x, c.y, c.width, c.height, c.depth_a, c.depth_b, false, {}); },
                  kBounds);
  }
}

TEST(NativeViewportTest, StrictKeepsTheGivenDepthOrder) {
  // The viewport spans 4 to 12 and the clip ends at 10, so the scissor runs from 4 to 10.
  const NativeViewport v = MakeNativeViewportStrict(4, 4, 8, 8, 0.25f, 0.75f, true, {0, 0, 10, 10});
  EXPECT_EQ(ViewportOf(v), std::make_tuple(4.0f, 4.0f, 8.0f, 8.0f, 0.25f, 0.75f));
  EXPECT_EQ(ScissorOf(v), (Rect{4, 4, 10, 10}));
  EXPECT_FALSE(v.depth_inverted);
  // Equal depths are still in order, so the strict form accepts them.
  EXPECT_EQ(ViewportOf(MakeNativeViewportStrict(0, 0, 1, 1, 0.5f, 0.5f, false, {})),
            std::make_tuple(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f));
  // The other function would swap this range and set the flag; the strict form refuses it with the
  // same message as bad bounds.
  ExpectRefused([] { MakeNativeViewportStrict(0, 0, 1, 1, 1.0f, 0.0f, false, {}); }, kBounds);
}

// Fills the struct directly, without the bounds checks, so rows can use scissors larger than the
// viewport and positions far out of range.
NativeViewport Canvas(float x, float y, float width, float height, const Rect& scissor) {
  NativeViewport v;
  v.viewport = NativeBackendViewport{x, y, width, height, 0.0f, 1.0f};
  v.scissor = Scissor(scissor);
  return v;
}

TEST(NativeViewportTest, ScalesCanvasScissors) {
  // The smallest positive float, so it counts as a valid scale even though it shrinks the scissor
  // to a point.
  const float tiny = std::numeric_limits<float>::denorm_min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    NativeViewport viewport;
    float scale_x, scale_y;
    // Chooses the fixed point of the scaling: the viewport's centre when true, its top left corner
    // when false.
    bool about_centre;
    Rect expected;
  };
  // An edge moves to fixed point + (edge - fixed point) * scale. In the offset row the right edge
  // is 100 + 200 * 0.5 = 200 and the bottom 50 + 100 * 0.25 = 75. Left and top round down and
  // right and bottom round up, so 0.5 to 1.5 becomes 0 to 2. Results are clamped to the viewport
  // unless both scales are 1. For the crossed edges 60 and 40, scaling gives 55 and 45, and the
  // right edge is raised to 55 so the width is zero, not negative.
  const Case cases[] = {
      {"half about the centre", Canvas(0, 0, 100, 100, {0, 0, 100, 100}), 0.5f, 0.5f, true, {25, 25, 75, 75}},
      {"half about the origin", Canvas(0, 0, 100, 100, {0, 0, 100, 100}), 0.5f, 0.5f, false, {0, 0, 50, 50}},
      {"offset viewport", Canvas(100, 50, 200, 100, {100, 50, 300, 150}), 0.5f, 0.25f, false, {100, 50, 200, 75}},
      {"growth is clamped to the viewport",
       Canvas(0, 0, 100, 100, {10, 10, 90, 90}),
       4.0f,
       4.0f,
       true,
       {0, 0, 100, 100}},
      {"rounds outwards", Canvas(0, 0, 100, 100, {1, 1, 3, 3}), 0.5f, 0.5f, false, {0, 0, 2, 2}},
      {"unit scale leaves it alone", Canvas(0, 0, 100, 100, {-5, -5, 500, 500}), 1.0f, 1.0f, true, {-5, -5, 500, 500}},
      {"one unit direction still clamps",
       Canvas(0, 0, 100, 100, {-5, 0, 500, 100}),
       1.0f,
       0.5f,
       false,
       {0, 0, 100, 50}},
      {"empty stays empty", Canvas(0, 0, 100, 100, {60, 40, 40, 60}), 0.5f, 0.5f, true, {55, 45, 55, 55}},
      {"empty height stays empty", Canvas(0, 0, 100, 100, {40, 40, 60, 40}), 0.5f, 0.5f, true, {45, 45, 55, 45}},
      {"subnormal scale", Canvas(0, 0, 100, 100, {0, 0, 100, 100}), tiny, tiny, true, {50, 50, 50, 50}},
      {"far-off viewport saturates",
       Canvas(1e30f, 0, 1e30f, 100, {0, 0, 10, 10}),
       0.5f,
       0.5f,
       false,
       {kMax, 0, kMax, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scaling rewrites its argument, so it works on a copy and the table row stays available for
    // checking that the viewport did not change.
    NativeViewport v = c.viewport;
    const NativeViewport returned = ScaleCanvasScissor(v, c.scale_x, c.scale_y, c.about_centre);
    EXPECT_EQ(ScissorOf(v), c.expected);
    EXPECT_EQ(ScissorOf(returned), c.expected);
    EXPECT_EQ(ViewportOf(v), ViewportOf(c.viewport));
  }
}

TEST(NativeViewportTest, RefusesBadCanvasScales) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Negative zero compares equal to zero and is refused with it. NaN fails any ordered comparison,
  // so a test for "zero or less" would not stop it.
  const std::array<float, 5> bad = {0.0f, -0.0f, -1.0f, nan, inf};
  for (const float scale : bad) {
    SCOPED_TRACE(scale);
    NativeViewport v = Canvas(0, 0, 100, 100, {0, 0, 100, 100});
    // The other direction stays at 1, which shows that each scale is checked by itself.
    ExpectRefused([&] { ScaleCanvasScissor(v, scale, 1.0f, true); }, kScale);
    ExpectRefused([&] { ScaleCanvasScissor(v, 1.0f, scale, true); }, kScale);
    EXPECT_EQ(ScissorOf(v), (Rect{0, 0, 100, 100}));
  }
}

}  // namespace
}  // namespace qel::native
