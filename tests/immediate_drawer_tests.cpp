/*
 * Checks how the immediate drawer turns a draw's scissor into target pixels, and when it tells its
 * subclass about a new presenter. A probe with empty drawing overrides forwards the mapping and
 * counts the presenter callbacks. The mapping depends on the sizes given to Begin, so it is
 * queried between Begin and End, and once more after End to see it refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/presenter.h"

namespace kuv::ui {
namespace {

class ScissorProbe final : public ImmediateDrawer {
 public:
  std::unique_ptr<ImmediateTexture> CreateTexture(std::uint32_t, std::uint32_t, ImmediateTextureFilter, bool,
                                                  const std::uint8_t*) override {
    return nullptr;
  }
  void BeginBatch(const ImmediateDrawBatch&) override {}
  void Draw(const ImmediateDraw&) override {}
  void EndBatch() override {}
  void OnLeavePresenter() override { ++leaves; }
  void OnEnterPresenter() override { ++enters; }

  bool Scissor(const ImmediateDraw& draw, std::int32_t& left, std::int32_t& top, std::uint32_t& width,
               std::uint32_t& height) const {
    return ScissorToRenderTarget(draw, left, top, width, height);
  }
  bool open() const { return draw_context() != nullptr; }

  int leaves = 0;
  int enters = 0;
};

ImmediateDraw Clipped(float left, float top, float right, float bottom) {
  ImmediateDraw draw;
  draw.scissor = true;
  draw.scissor_left = left;
  draw.scissor_top = top;
  draw.scissor_right = right;
  draw.scissor_bottom = bottom;
  return draw;
}

// Scaled edges widen outwards: 10.25 to 10.75 becomes 20.5 to 21.5, which covers pixels 20 and 21,
// so left is 20 and width 2. The edges are then cut to the target, and a rectangle with nothing
// left is reported as not visible.
TEST(ImmediateDrawer, ScissorMapsCoordinatesOntoTheTarget) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    ImmediateDraw draw;
    bool visible;
    std::int32_t left, top;
    std::uint32_t width, height;
  };
  // A 1280 x 720 target under a 640 x 360 coordinate space: two pixels a unit.
  const Case cases[] = {
      {"no scissor", ImmediateDraw{}, true, 0, 0, 1280, 720},
      {"inside", Clipped(10, 20, 110, 70), true, 20, 40, 200, 100},
      {"fractions widen to whole pixels", Clipped(10.25f, 20.0f, 10.75f, 20.5f), true, 20, 40, 2, 1},
      {"clamped", Clipped(-50, -50, 1000, 1000), true, 0, 0, 1280, 720},
      {"outside", Clipped(700, 0, 800, 100), false, 0, 0, 0, 0},
      {"empty", Clipped(50, 50, 50, 80), false, 0, 0, 0, 0},
      {"inverted", Clipped(80, 50, 50, 80), false, 0, 0, 0, 0},
      {"not a number", Clipped(nan, 0, 100, 100), false, 0, 0, 0, 0},
  };
  ScissorProbe drawer;
  AppUIDrawContext context(nullptr, 1280, 720);
  drawer.Begin(context, 640.0f, 360.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::int32_t left = -1;
    std::int32_t top = -1;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ASSERT_EQ(drawer.Scissor(c.draw, left, top, width, height), c.visible);
    // For invisible cases only the return value is checked; the zeros in their rows are never
    // compared.
    if (!c.visible) continue;
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  drawer.End();
  EXPECT_FALSE(drawer.open());
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // After End even a draw without a scissor is refused, although the same draw covers the whole
  // target while the drawer is open.
  EXPECT_FALSE(drawer.Scissor(ImmediateDraw{}, left, top, width, height));
}

TEST(ImmediateDrawer, PresenterChangesAreAnnouncedOnce) {
  ScissorProbe drawer;
  Presenter first;
  Presenter second;
  drawer.SetPresenter(&first);
  drawer.SetPresenter(&first);
  drawer.SetPresenter(&second);
  // Setting the same presenter twice announces nothing, so the calls give enter, nothing, leave
  // and enter, then leave. The final null also means the drawer, which is destroyed last, no
  // longer holds either presenter.
  drawer.SetPresenter(nullptr);
  EXPECT_EQ(drawer.enters, 2);
  EXPECT_EQ(drawer.leaves, 2);
  EXPECT_EQ(drawer.presenter(), nullptr);
}

}  // namespace
}  // namespace kuv::ui
