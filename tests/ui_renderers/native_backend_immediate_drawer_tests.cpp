/*
 * Checks the immediate drawer against a recording back end, which logs each recorder call as a
 * line of text instead of drawing. A pass runs in a fixed order: SetTarget, Begin, BeginBatch,
 * Draw, EndBatch, End. The tests step out of that order or pass values at and just past the
 * limits, then compare the error text. For accepted draws they read the log, which keeps growing
 * until a test clears it, so tests that look at an entry by position clear it first.
 */
#include "native_graphics/ui/native_backend_immediate_drawer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kuv/ui/immediate_drawer.h"
#include "kuv/ui/ui_draw_context.h"
#include "native_graphics/backend/native_backend_recorder_tap.h"
#include "ui_renderers/ui_recording_backend.h"

namespace qel::native {
namespace {

using kuv::ui::AppUIDrawContext;
using kuv::ui::ImmediateDraw;
using kuv::ui::ImmediateDrawBatch;
using kuv::ui::ImmediatePrimitiveType;
using kuv::ui::ImmediateTextureFilter;
using kuv::ui::ImmediateVertex;
using testing::ErrorOf;
using testing::RecordedTarget;
using testing::RecordingBackend;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A texture that no drawer created, for the check that a draw refuses textures it doesn't own.
class OtherTexture final : public kuv::ui::ImmediateTexture {
 public:
  OtherTexture() : ImmediateTexture(1, 1) {}
};

// Counts three kinds of recorder call and passes each on to the base class. Without the forwarding
// the counts would still rise, but the draw would never reach the recorder behind the tap.
class CountingTap final : public NativeForwardingRecorderTap {
 public:
  void SetTarget(NativeBackendRecorder* target) override {
    ++retargets;
    NativeForwardingRecorderTap::SetTarget(target);
  }
  void UpdateBuffer(NativeBackendBuffer& buffer, std::uint32_t offset, NativeByteSpan bytes) override {
    ++updates;
    NativeForwardingRecorderTap::UpdateBuffer(buffer, offset, bytes);
  }
  void DrawIndexed(std::uint32_t count, std::uint32_t first, std::int32_t base) override {
    ++draws;
    NativeForwardingRecorderTap::DrawIndexed(count, first, base);
  }
  int retargets = 0;
  int updates = 0;
  int draws = 0;
};

// A 10 by 10 square, corners in order round its edge, with texture coordinates from 0 to 1. It
// lives at namespace scope because batches hold plain pointers into it.
const std::vector<ImmediateVertex> kQuad = {
    {0.0f, 0.0f, 0.0f, 0.0f, 0xFFFFFFFFu},
    {10.0f, 0.0f, 1.0f, 0.0f, 0xFFFFFFFFu},
    {10.0f, 10.0f, 1.0f, 1.0f, 0xFFFFFFFFu},
    {0.0f, 10.0f, 0.0f, 1.0f, 0xFFFFFFFFu},
};
// Two triangles that share the diagonal between corners 0 and 2.
const std::vector<std::uint16_t> kQuadIndices = {0, 1, 2, 2, 3, 0};

// The counts are written out by hand and must match the sizes of kQuad and kQuadIndices.
ImmediateDrawBatch QuadBatch() { return {kQuad.data(), 4, kQuadIndices.data(), 6}; }

// A valid draw of all six indices. Tests copy it and change one thing, so that a refusal can only
// come from that change.
ImmediateDraw QuadDraw() {
  ImmediateDraw draw;
  draw.primitive_type = ImmediatePrimitiveType::kTriangles;
  draw.count = 6;
  return draw;
}

class BackendImmediateDrawerTest : public ::testing::Test {
 protected:
  // Returned by reference so that a test can clear the log as well as read it.
  std::vector<std::string>& Calls() { return backend_->recorder.calls; }

  // Counts the log entries that begin with "draw"; each comparison adds 0 or 1. The total covers
  // everything since the log was last cleared.
  std::size_t DrawCalls() const {
    std::size_t draws = 0;
    for (const std::string& call : backend_->recorder.calls) draws += call.starts_with("draw");
    return draws;
  }

  // The target goes in first, because Begin compares its size with the context's. At 1280 by 720
  // coordinates one unit is one target pixel.
  void OpenPass() {
    drawer_.SetTarget(&target_);
    drawer_.Begin(context_, 1280.0f, 720.0f);
  }

  // Must stay declared before drawer_: members are initialised in declaration order, and the
  // drawer's initialiser uses this pointer.
  std::shared_ptr<RecordingBackend> backend_ = std::make_shared<RecordingBackend>();
  NativeBackendImmediateDrawer drawer_{backend_, testing::FakeUiShaderCode()};
  RecordedTarget target_{1280, 720};
  AppUIDrawContext context_{nullptr, 1280, 720};
};

// Covers both sides of the size limit: 16384 is accepted, while 0 and 16385 are refused.
// Coordinates must be finite, but may be zero or negative at this point.
TEST_F(BackendImmediateDrawerTest, BeginChecksTheCoordinateSpaceAndTheTarget) {
  struct Case {
    std::uint32_t context_width;
    std::uint32_t context_height;
    float width;
    float height;
    std::uint32_t target_width;
    std::uint32_t target_height;
    bool target;
    std::string error;
  };
  const std::string space = "invalid native UI coordinate space";
  const std::string mismatch = "backend UI target dimensions mismatch";
  // In the rows that expect the coordinate space error, the target has the same size as the
  // context, so a mismatch can't be what refuses them.
  const Case cases[] = {
      {1280, 720, 1280.0f, 720.0f, 1280, 720, true, "no error"},
      {16384, 16384, 1.0f, 1.0f, 16384, 16384, true, "no error"},
      // Zero and negative sizes are left to the first draw.
      {1280, 720, 0.0f, -5.0f, 1280, 720, true, "no error"},
      {0, 720, 1280.0f, 720.0f, 0, 720, true, space},
      {1280, 0, 1280.0f, 720.0f, 1280, 0, true, space},
      {16385, 720, 1280.0f, 720.0f, 16385, 720, true, space},
      {1280, 16385, 1280.0f, 720.0f, 1280, 16385, true, space},
      {1280, 720, kInfinity, 720.0f, 1280, 720, true, space},
      {1280, 720, 1280.0f, std::numeric_limits<float>::quiet_NaN(), 1280, 720, true, space},
      {1280, 720, 1280.0f, 720.0f, 1280, 720, false, mismatch},
      {1280, 719, 1280.0f, 720.0f, 1280, 720, true, mismatch},
      {1279, 720, 1280.0f, 720.0f, 1280, 720, true, mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.context_width) + "x" + std::to_string(c.context_height) + " " + c.error);
    RecordedTarget target(c.target_width, c.target_height);
    // A missing target gives the same error as one of the wrong size.
    drawer_.SetTarget(c.target ? &target : nullptr);
    AppUIDrawContext context(nullptr, c.context_width, c.context_height);
    EXPECT_EQ(ErrorOf([&] { drawer_.Begin(context, c.width, c.height); }), c.error);
    // A failed Begin leaves the drawer idle: a batch is refused.
    if (c.error != "no error") {
      EXPECT_EQ(ErrorOf([&] { drawer_.BeginBatch({}); }), "native UI batch lifecycle violation");
    }
    // Runs after failed Begins too, so End has to accept an idle drawer. After a successful Begin
    // it closes the pass, without which the next SetTarget would be refused.
    drawer_.End();
  }
  // The last target was local to the loop body, so the drawer must let go of its pointer.
  drawer_.SetTarget(nullptr);
}

// Both refusals must leave the open pass as it was: same target, and still able to take a batch.
TEST_F(BackendImmediateDrawerTest, NestingAndTargetChangesInsideAPassAreRefused) {
  OpenPass();
  EXPECT_EQ(ErrorOf([&] { drawer_.Begin(context_, 1280.0f, 720.0f); }), "native UI Begin nested");
  EXPECT_EQ(ErrorOf([&] { drawer_.SetTarget(nullptr); }), "backend UI target changed during drawing");
  EXPECT_EQ(drawer_.Target(), &target_);
  // The pass is still open and usable.
  drawer_.BeginBatch(QuadBatch());
  drawer_.Draw(QuadDraw());
  drawer_.EndBatch();
  drawer_.End();
  // The call refused above now passes, since End closed the pass.
  EXPECT_EQ(ErrorOf([&] { drawer_.SetTarget(nullptr); }), "no error");
  EXPECT_EQ(drawer_.Target(), nullptr);
  EXPECT_EQ(DrawCalls(), 1u);
}

// Tries each batch call in the wrong state, first with no pass open, then inside a pass with no
// batch.
TEST_F(BackendImmediateDrawerTest, BatchLifecycleIsStrict) {
  EXPECT_EQ(ErrorOf([&] { drawer_.BeginBatch(QuadBatch()); }), "native UI batch lifecycle violation");
  EXPECT_EQ(ErrorOf([&] { drawer_.Draw(QuadDraw()); }), "native UI draw outside batch");
  EXPECT_EQ(ErrorOf([&] { drawer_.EndBatch(); }), "native UI batch end without begin");
  OpenPass();
  EXPECT_EQ(ErrorOf([&] { drawer_.Draw(QuadDraw()); }), "native UI draw outside batch");
  EXPECT_EQ(ErrorOf([&] { drawer_.EndBatch(); }), "native UI batch end without begin");
  drawer_.BeginBatch(QuadBatch());
  // The refused second BeginBatch must not close the first batch: the EndBatch that follows still
  // finds one to end.
  EXPECT_EQ(ErrorOf([&] { drawer_.BeginBatch(QuadBatch()); }), "native UI batch lifecycle violation");
  drawer_.EndBatch();
  // EndBatch leaves the renderer with an empty batch.
  EXPECT_EQ(drawer_.Renderer().VertexCount(), 0u);
  EXPECT_TRUE(drawer_.Renderer().Indices().empty());
  EXPECT_EQ(ErrorOf([&] { drawer_.EndBatch(); }), "native UI batch end without begin");
  // An empty batch with null pointers is valid.
  EXPECT_EQ(ErrorOf([&] { drawer_.BeginBatch({}); }), "no error");
  drawer_.EndBatch();
  drawer_.End();
  EXPECT_EQ(DrawCalls(), 0u);
}

// The limits are 1048576 vertices and 4194304 indices, and the oversized rows are one past them.
// The arrays hold only three entries, so the count has to be refused before any data is read.
TEST_F(BackendImmediateDrawerTest, BatchBoundsAreCheckedBeforeTheRenderer) {
  const std::vector<ImmediateVertex> vertices(3);
  const std::vector<std::uint16_t> indices(3, 0);
  struct Case {
    ImmediateDrawBatch batch;
    std::string error;
  };
  const std::string invalid = "invalid SDK native UI batch";
  const Case cases[] = {
      {{vertices.data(), 1048577, nullptr, 0}, invalid},
      {{vertices.data(), -1, nullptr, 0}, invalid},
      {{vertices.data(), 3, indices.data(), 4194305}, invalid},
      {{vertices.data(), 3, indices.data(), -1}, invalid},
      {{nullptr, 3, nullptr, 0}, invalid},
      {{vertices.data(), 3, nullptr, 3}, invalid},
      // Past the drawer, refused by the renderer.
      {{nullptr, 0, indices.data(), 3}, "backend UI batch exceeds bounds"},
      {{vertices.data(), 3, indices.data(), 3}, "no error"},
  };
  OpenPass();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.batch.vertex_count) + " " + std::to_string(c.batch.index_count));
    EXPECT_EQ(ErrorOf([&] { drawer_.BeginBatch(c.batch); }), c.error);
    // Only an accepted batch needs EndBatch; a refused one never opened.
    if (c.error == "no error") {
      drawer_.EndBatch();
    } else {
      // A failed BeginBatch leaves the batch closed.
      EXPECT_EQ(ErrorOf([&] { drawer_.Draw(QuadDraw()); }), "native UI draw outside batch");
    }
  }
  drawer_.End();
}

// Exactly at both limits. The sizes are read while the batch is open, because EndBatch would empty
// the renderer, and End then closes pass and batch together.
TEST_F(BackendImmediateDrawerTest, TheLargestBatchIsAccepted) {
  const std::vector<ImmediateVertex> vertices(1048576);
  const std::vector<std::uint16_t> indices(4194304, 7);
  OpenPass();
  drawer_.BeginBatch({vertices.data(), 1048576, indices.data(), 4194304});
  EXPECT_EQ(drawer_.Renderer().VertexCount(), 1048576u);
  EXPECT_EQ(drawer_.Renderer().Indices().size(), 4194304u);
  drawer_.End();
}

// One batch stays open over all the cases. The refused draws come first, so the two that record a
// draw at the end show that no failure closed it.
TEST_F(BackendImmediateDrawerTest, DrawsAreCheckedAndAFailedDrawLeavesTheBatchOpen) {
  ImmediateDraw wrong_type = QuadDraw();
  wrong_type.primitive_type = static_cast<ImmediatePrimitiveType>(2);
  ImmediateDraw negative_count = QuadDraw();
  negative_count.count = -3;
  ImmediateDraw negative_offset = QuadDraw();
  negative_offset.index_offset = -1;
  OtherTexture other;
  ImmediateDraw foreign = QuadDraw();
  foreign.texture = &other;
  // A texture of another drawer names another back end's objects.
  auto other_backend = std::make_shared<RecordingBackend>();
  // A second drawer on its own back end makes a real texture, which drawer_ must still refuse.
  NativeBackendImmediateDrawer other_drawer(other_backend, testing::FakeUiShaderCode());
  const std::uint8_t texel[4] = {1, 2, 3, 4};
  auto other_drawers_texture = other_drawer.CreateTexture(1, 1, ImmediateTextureFilter::kNearest, false, texel);
  ImmediateDraw other_drawers = QuadDraw();
  other_drawers.texture = other_drawers_texture.get();
  ImmediateDraw empty = QuadDraw();
  empty.count = 0;
  // The scissor starts at x 1300, past the 1280 pixel wide target, so nothing is left to draw.
  // That counts as success with no draw recorded, like a count of 0.
  ImmediateDraw outside = QuadDraw();
  outside.scissor = true;
  outside.scissor_left = 1300.0f;
  outside.scissor_top = 0.0f;
  outside.scissor_right = 1400.0f;
  outside.scissor_bottom = 720.0f;
  ImmediateDraw lines = QuadDraw();
  lines.primitive_type = ImmediatePrimitiveType::kLines;
  // Four indices make two line segments.
  lines.count = 4;
  struct Case {
    ImmediateDraw draw;
    std::string error;
    std::size_t draws;
  };
  const Case cases[] = {
      {wrong_type, "invalid SDK native UI draw", 0},
      {negative_count, "invalid SDK native UI draw", 0},
      {negative_offset, "invalid SDK native UI draw", 0},
      {foreign, "native UI received a foreign SDK texture", 0},
      {other_drawers, "native UI received a foreign SDK texture", 0},
      {empty, "no error", 0},
      {outside, "no error", 0},
      {lines, "no error", 1},
      {QuadDraw(), "no error", 1},
  };
  OpenPass();
  drawer_.BeginBatch(QuadBatch());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error + " " + std::to_string(c.draw.count));
    // Cleared for each case so that DrawCalls counts this draw alone.
    Calls().clear();
    EXPECT_EQ(ErrorOf([&] { drawer_.Draw(c.draw); }), c.error);
    EXPECT_EQ(DrawCalls(), c.draws);
  }
  // Cleared again so that the pipeline entry sits at a known position, index 1.
  Calls().clear();
  drawer_.Draw(lines);
  EXPECT_EQ(Calls()[1], "pipeline topology=2") << "runtime lines draw as a line list";
  drawer_.EndBatch();
  drawer_.End();
}

TEST_F(BackendImmediateDrawerTest, TheScissorReachesTheRendererInTargetPixels) {
  // Coordinates are half the target's size, so the scissor doubles.
  drawer_.SetTarget(&target_);
  drawer_.Begin(context_, 640.0f, 360.0f);
  drawer_.BeginBatch(QuadBatch());
  ImmediateDraw draw = QuadDraw();
  draw.scissor = true;
  draw.scissor_left = -25.0f;
  draw.scissor_top = 10.25f;
  draw.scissor_right = 5.0f;
  draw.scissor_bottom = 20.0f;
  Calls().clear();
  drawer_.Draw(draw);
  ASSERT_EQ(Calls().size(), 11u);
  EXPECT_EQ(Calls()[3], "scissor 0 20 10 40 enabled=1");
  // The projection's scale and offset: 2 / 640 = 0.003125 and -2 / 360 = -0.00555556, then -1 and
  // 1. So x from 0 to 640 maps to -1 to 1, and y from 0 to 360 maps to 1 to -1.
  EXPECT_EQ(Calls()[4], "constants stage=0 slot=0 0.003125 -0.00555556 -1 1");
  drawer_.End();
}

TEST_F(BackendImmediateDrawerTest, EndRecoversFromAFailureInsideABatch) {
  OpenPass();
  drawer_.BeginBatch(QuadBatch());
  ImmediateDraw too_long = QuadDraw();
  // The batch has six indices, so nine run past its end. The renderer refuses this, not the
  // drawer's own checks.
  too_long.count = 9;
  EXPECT_EQ(ErrorOf([&] { drawer_.Draw(too_long); }), "backend UI index range out of bounds");
  // No EndBatch came before this: End alone must close batch and pass. The target changes that
  // follow would be refused if the pass were still open.
  drawer_.End();
  drawer_.SetTarget(nullptr);
  drawer_.SetTarget(&target_);
  EXPECT_EQ(ErrorOf([&] { drawer_.Begin(context_, 1280.0f, 720.0f); }), "no error");
  EXPECT_EQ(ErrorOf([&] { drawer_.BeginBatch(QuadBatch()); }), "no error");
  drawer_.End();
  // A second End finds nothing open and must not throw.
  drawer_.End();
}

TEST_F(BackendImmediateDrawerTest, TexturesAreCheckedAndDrawnWithTheirOwnPayload) {
  // Four bytes for each texel of a 2 by 3 texture. The oversized cases pass this same small
  // buffer, so they must be refused before the pixels are read.
  const std::vector<std::uint8_t> pixels(2 * 3 * 4, 0x55);
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t filter;
    const std::uint8_t* pixels;
    std::string error;
  };
  const std::string invalid = "invalid SDK native UI texture request";
  const Case cases[] = {
      {0, 3, 0, pixels.data(), invalid},
      {16385, 1, 0, pixels.data(), invalid},
      {2, 16385, 1, pixels.data(), invalid},
      {2, 3, 2, pixels.data(), invalid},
      {2, 3, 1, nullptr, invalid},
      {2, 3, 1, pixels.data(), "no error"},
  };
  std::unique_ptr<kuv::ui::ImmediateTexture> texture;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.filter));
    // A refused request throws before the assignment, so texture stays null until the last case,
    // the only valid one.
    EXPECT_EQ(ErrorOf([&] {
                texture = drawer_.CreateTexture(c.width, c.height, static_cast<ImmediateTextureFilter>(c.filter),
                                                true, c.pixels);
              }),
              c.error);
  }
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width, 2u);
  EXPECT_EQ(texture->height, 3u);
  const auto& sampler = backend_->samplers.back()->desc;
  EXPECT_EQ(sampler.min_filter, 1u);
  EXPECT_EQ(sampler.address_u, 0u);
  // The newest id the back end gave out. It is read before the pass, since any object made later
  // would move next_id on.
  const int texture_id = backend_->next_id - 1;

  OpenPass();
  drawer_.BeginBatch(QuadBatch());
  ImmediateDraw draw = QuadDraw();
  draw.texture = texture.get();
  Calls().clear();
  drawer_.Draw(draw);
  ASSERT_EQ(Calls().size(), 11u);
  EXPECT_EQ(Calls()[6], "texture stage=1 slot=0 id=" + std::to_string(texture_id));
  drawer_.End();
}

// The tap has to see the whole pass, so it is installed before SetTarget and Begin. The counts are
// exact: an extra upload, retarget or draw fails the test.
TEST_F(BackendImmediateDrawerTest, RecordsThroughTheBackEndsTapWhenOneIsInstalled) {
  CountingTap tap;
  backend_->recorder_tap = &tap;
  OpenPass();
  drawer_.BeginBatch(QuadBatch());
  drawer_.Draw(QuadDraw());
  drawer_.EndBatch();
  drawer_.End();
  // The tap is local and the back end outlives it, so the pointer is taken back here.
  backend_->recorder_tap = nullptr;
  EXPECT_EQ(tap.Target(), &backend_->recorder);
  EXPECT_EQ(tap.retargets, 3);
  EXPECT_EQ(tap.updates, 2);
  EXPECT_EQ(tap.draws, 1);
  EXPECT_EQ(DrawCalls(), 1u) << "the tap forwards to recorder 0";
}

// Uses no fixture, since the constructor itself is what must throw.
TEST(BackendImmediateDrawerConstruction, ANullBackEndIsRefused) {
  EXPECT_EQ(ErrorOf([] { NativeBackendImmediateDrawer drawer(nullptr, testing::FakeUiShaderCode()); }),
            "backend UI renderer needs a backend");
}

}  // namespace
}  // namespace qel::native
