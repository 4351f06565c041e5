// The XUI brush path's canvas resolution with native render dimensions in
// force (set before anything reads them: the size is kept for the process):
// the projection rebuilt about the viewport's top-left corner, the scissor
// scaled, and the centred 16:9 area of a wider target with the full-span
// rule for solid brushes; on synthetic guest memory with a recording fake
// back end and a fake compiler.

#include <array>
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "kuv/byte_order.h"
#include "kuv/cvar_define.h"
#include "native_graphics/hooks/draw/native_font_draw.h"
#include "native_graphics/options/native_renderer_options.h"
#include "utility_draw_world.h"

// The aspect setting as the program registers it (the Windows build links
// the program's own).
#if !defined(_WIN32)
KUV_DEFINE_string(qel_hud_safe_area, "16:9", "QELVANE", "HUD area kept on targets wider than 16:9");
#endif

namespace qel::native {
namespace {

using namespace utility_test;

const bool kDimensions = [] {
  FLAGS_qel_native_render_width_storage_() = 2560;
  FLAGS_qel_native_render_height_storage_() = 1440;
  return true;
}();

class XuiCanvasTest : public UtilityDrawWorld {
 protected:
  void SetUp() override {
    UtilityDrawWorld::SetUp();
    ASSERT_TRUE(kDimensions);
    // Transform and projection the identity: a vertex is its own normalised
    // device position.
    for (std::uint32_t row = 0; row < 12; ++row) {
      for (std::uint32_t column = 0; column < 4; ++column) {
        const float value = (row < 8 && row % 4 == column) ? 1.0f : 0.0f;
        SetWord(kDevice + 0x700 + 16 * row + 4 * column, std::bit_cast<std::uint32_t>(value));
      }
    }
  }
  void Target(std::uint32_t width, std::uint32_t height) {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    FullSceneStateLocked(bridge).scenes.at(kOwner).output_surface = NativeRenderSurface(*backend_, width, height, 28, 1);
  }
  void Scissor(std::uint32_t right, std::uint32_t bottom) {
    NativeRenderWords words = kWords;
    words[5] = 1;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.render_state->publications.PublishNativeRenderState(kDevice, words, 0x82139638, 63);
    SetWord(kDevice + 0x3058 + 24, 0);
    SetWord(kDevice + 0x3058 + 28, 0);
    SetWord(kDevice + 0x3058 + 32, right);
    SetWord(kDevice + 0x3058 + 36, bottom);
  }
  // Six vertices spanning x from left to right at y 0.25 to 0.5.
  Outcome DrawSpan(float left, float right) {
    const float points[6][2] = {{left, 0.25f}, {right, 0.25f}, {left, 0.5f},
                                {right, 0.25f}, {right, 0.5f}, {left, 0.5f}};
    PPCContext ctx{};
    ctx.r1.u64 = qel::test::kGuestStackTop;
    ctx.r3.u64 = kDevice;
    ctx.r4.u64 = 4;
    ctx.r5.u64 = 6;
    ctx.r6.u64 = kVertices;
    ctx.r7.u64 = 8;
    ctx.lr = 0x82300010;
    for (std::uint32_t i = 0; i < 6; ++i) {
      SetWord(kVertices + 8 * i, std::bit_cast<std::uint32_t>(points[i][0]));
      SetWord(kVertices + 8 * i + 4, std::bit_cast<std::uint32_t>(points[i][1]));
    }
    // The constants stay as last set: an unchanged buffer is not set again.
    backend_->recorder.calls.clear();
    qel::test::LogCapture log;
    Call(kGuestUtilityDrawRoutine, ctx);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return {XuiBrushCountersLockedForTest().submitted, 0, log.Text()};
  }
  // Row `row` of the projection the draw bound (ProjectionRows follow the
  // four TransformRows in the vertex constants).
  std::array<float, 4> ProjectionRow(std::uint32_t row) {
    const auto found = backend_->recorder.constants.find({0, 0});
    if (found == backend_->recorder.constants.end()) {
      ADD_FAILURE() << "no vertex constants bound: " << ::testing::PrintToString(backend_->recorder.calls);
      return {};
    }
    const std::vector<std::uint8_t>& bytes = found->second;
    std::array<float, 4> values{};
    std::memcpy(values.data(), bytes.data() + 64 + 16 * row, 16);
    return values;
  }
  // Where the bound projection puts the guest's normalised (x, y).
  std::array<float, 2> Placed(float x, float y) {
    const auto p0 = ProjectionRow(0);
    const auto p1 = ProjectionRow(1);
    const auto p3 = ProjectionRow(3);
    const float w = p3[0] * x + p3[1] * y + p3[3];
    return {(p0[0] * x + p0[1] * y + p0[3]) / w, (p1[0] * x + p1[1] * y + p1[3]) / w};
  }
  bool Logged(const std::string& call) const {
    const auto& calls = backend_->recorder.calls;
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
};

TEST_F(XuiCanvasTest, TwiceTheCanvasScalesAboutTheTopLeftCorner) {
  Kind(kSolidSource);
  Target(2560, 1440);
  Scissor(640, 360);
  const Outcome outcome = DrawSpan(-0.5f, 0.0f);
  ASSERT_EQ(outcome.submitted, 1u) << outcome.log;
  const std::array<float, 2> placed = Placed(-0.5f, 0.5f);
  EXPECT_FLOAT_EQ(placed[0], 0.0f);
  EXPECT_FLOAT_EQ(placed[1], 0.0f);
  EXPECT_TRUE(Logged("scissor 0 0 1280 720 1")) << ::testing::PrintToString(backend_->recorder.calls);
  EXPECT_NE(outcome.log.find("Native XUI resolution trace: viewport=0,0 1280x720, scissor=0,0,1280,720, "
                             "target=2560x1440"),
            std::string::npos)
      << outcome.log;
  EXPECT_NE(outcome.log.find("Native XUI resolution matrix: row=4, values=1,0,0,0"), std::string::npos);
}

TEST_F(XuiCanvasTest, InsideASceneOnlyTheRenderScaleApplies) {
  Kind(kTexturedSource);
  {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeFullScene& scene = FullSceneStateLocked(bridge).scenes.at(kOwner);
    scene.render_surface = NativeRenderSurface(*backend_, 2560, 1080, 28, 1);
  }
  OpenScene(true);
  const Outcome outcome = DrawSpan(-0.5f, 0.0f);
  ASSERT_EQ(outcome.submitted, 1u) << outcome.log;
  // 2 across and 1.5 down, no 16:9 fitting.
  EXPECT_FLOAT_EQ(Placed(-1.0f, 1.0f)[0], -1.0f);
  EXPECT_FLOAT_EQ(Placed(0.0f, 0.0f)[0], 1.0f);
  EXPECT_FLOAT_EQ(Placed(0.0f, 0.0f)[1], -0.5f);
}

// 21:9 with the 16:9 area kept: a solid brush across the whole canvas keeps
// covering the whole width; a textured one is fitted into the centred area.
TEST_F(XuiCanvasTest, AWideTargetFitsBrushesButASolidFullSpanKeepsTheWidth) {
  struct Case {
    const char* name;
    std::uint32_t source;
    float left;
    float right;
    float placed_left;
    float placed_right;
  };
  const Case cases[] = {
      {"solid fade across", kSolidSource, -1.0f, 1.0f, -1.0f, 3.0f},
      {"textured across", kTexturedSource, -1.0f, 1.0f, -0.75f, 2.25f},
      {"solid inside", kSolidSource, -0.5f, 0.5f, -0.75f, 2.25f},
  };
  Target(2560, 1080);
  std::uint64_t submitted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kind(c.source);
    const Outcome outcome = DrawSpan(c.left, c.right);
    ASSERT_EQ(outcome.submitted, ++submitted) << outcome.log;
    EXPECT_FLOAT_EQ(Placed(-1.0f, 0.0f)[0], c.placed_left);
    EXPECT_FLOAT_EQ(Placed(1.0f, 0.0f)[0], c.placed_right);
    // Vertically the 1080 rows are the whole target: 1.5 about the top.
    EXPECT_FLOAT_EQ(Placed(0.0f, 1.0f)[1], 1.0f);
    EXPECT_FLOAT_EQ(Placed(0.0f, -1.0f)[1], -2.0f);
  }
}

TEST_F(XuiCanvasTest, FiveDrawsAreTraced) {
  Kind(kSolidSource);
  Target(2560, 1440);
  std::size_t traced = 0;
  for (int i = 0; i < 7; ++i) {
    const Outcome outcome = DrawSpan(-0.5f, 0.0f);
    if (outcome.log.find("Native XUI resolution trace: ") != std::string::npos) ++traced;
    EXPECT_EQ(outcome.log.find("Native XUI resolution matrix: row=8"), std::string::npos);
  }
  EXPECT_EQ(traced, 5u);
}

// A font run on the same canvas: its Offset (c3) and Scale (c4) follow the
// brushes' projection, scaled about the viewport's top-left corner and then
// fitted into the canvas.
class FontCanvasTest : public XuiCanvasTest {
 protected:
  void SetUp() override {
    XuiCanvasTest::SetUp();
    constexpr std::uint32_t kFontDecl = 0x82112400;
    SetWord(kGuestFontRecord, kFontDecl);
    SetWord(kGuestFontRecord + 4, kVs);
    SetWord(kGuestFontRecord + 8, kPs);
    SetWord(kGuestFontSourcePointer, kGuestFontSource);
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    ProcessGeometryBindings().declarations[kDevice] = kFontDecl;
    const std::uint32_t words[] = {0, 0x002C23A5, 0, 8, 0x002C23A5, 0x00050000};
    std::vector<std::uint8_t> bytes(sizeof(words));
    for (std::size_t i = 0; i < std::size(words); ++i) kuv::StoreBE32(bytes.data() + 4 * i, words[i]);
    ResourcesLocked(bridge).declarations[kFontDecl] = MakeNativeDeclaration(bytes);
    // Offset c3 = (0.25, -0.5), Scale c4 = (2, 4).
    const float c3[4] = {0.25f, -0.5f, 7.0f, 9.0f};
    const float c4[4] = {2.0f, 4.0f, 5.0f, 6.0f};
    for (std::uint32_t i = 0; i < 4; ++i) {
      SetWord(kDevice + 0x730 + 4 * i, std::bit_cast<std::uint32_t>(c3[i]));
      SetWord(kDevice + 0x740 + 4 * i, std::bit_cast<std::uint32_t>(c4[i]));
    }
  }
  // Register `index` of the bound vertex constants (colour, texture scale,
  // offset, scale).
  std::array<float, 4> Bound(std::uint32_t index) {
    const auto found = backend_->recorder.constants.find({0, 0});
    if (found == backend_->recorder.constants.end() || found->second.size() < 16 * index + 16) {
      ADD_FAILURE() << "no font constants bound: " << ::testing::PrintToString(backend_->recorder.calls);
      return {};
    }
    std::array<float, 4> values{};
    std::memcpy(values.data(), found->second.data() + 16 * index, 16);
    return values;
  }
};

TEST_F(FontCanvasTest, TheRunScalesAboutTheTopLeftCornerAndFitsTheCanvas) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::array<float, 4> offset;
    std::array<float, 4> scale;
  };
  // 2560 x 1440: twice in both axes, the canvas the whole target. 2560 x
  // 1080 with "16:9": 2 and 1.5, then x into the centred 1920 columns
  // (canvas {0.75, 0, 1, 0}).
  const Case cases[] = {
      {"2560 x 1440", 2560, 1440, {1.5f, -2.0f, 7.0f, 9.0f}, {4.0f, 8.0f, 5.0f, 6.0f}},
      {"2560 x 1080", 2560, 1080, {1.125f, -1.25f, 7.0f, 9.0f}, {3.0f, 6.0f, 5.0f, 6.0f}},
  };
  std::uint64_t fonts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target(c.width, c.height);
    const Outcome outcome = Draw(8, 13, 16);
    ASSERT_EQ(outcome.fonts, ++fonts) << outcome.log;
    const std::array<float, 4> offset = Bound(2);
    const std::array<float, 4> scale = Bound(3);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(offset[i], c.offset[i]) << i;
      EXPECT_FLOAT_EQ(scale[i], c.scale[i]) << i;
    }
  }
}

}  // namespace
}  // namespace qel::native
