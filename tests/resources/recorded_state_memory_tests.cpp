/*
 * Checks which state calls a recorded draw makes and which it leaves out because the same state is
 * already set. The fixture holds the request, the environment and the memory; a test changes one
 * of them, calls Bind and compares the returned lines with the expected ones. Remembered state
 * counts only while the bind generation and frame serial stay the same and Forget is not called.
 * Other tests cover refused draws, the instanced variant of a pipeline and the scaling of
 * viewports.
 */
#include "native_graphics/resources/native_recorded_state_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "native_graphics/shaders/native_shader_bindings.h"
#include "shaders/fake_shader_reflection.h"
#include "test_support/recorded_draw_fixture.h"

namespace qel::native {
namespace {

using test::FakeShaderReflection;
using test::FloatVariable;

using Fixture = testing::RecordedDrawFixture;
using testing::Elements;
using testing::kCode;
using testing::PixelSet;
using testing::VertexSet;

// The calls of a draw with nothing remembered, in the order they are made. Later tests rely on the
// positions: the viewport is at 1, the scissor at 2, and a blend line, when there is one, at 4,
// right after the pipeline.
const std::vector<std::string> kEverything = {"targets 1",       "viewport 0 0 640 360", "scissor 0 0 640 360 1",
                                              "pipeline",        "constants 0 1",        "constants 1 0",
                                              "texture 0",       "sampler 0"};

// One change made between two draws. The list in second is exact: a call too many fails the case
// just as a missing one does.
struct BetweenCase {
  const char* name;
  std::function<void(Fixture&)> between;
  std::vector<std::string> second;
};

TEST(RecordedStateMemoryTest, TheSecondDrawSetsOnlyWhatChanged) {
  const std::vector<BetweenCase> cases = {
      {"an equal draw", [](Fixture&) {}, {}},
      {"a scene frame submission", [](Fixture& f) { f.memory.Forget(); }, kEverything},
      {"a direct draw moved the bind generation", [](Fixture& f) { ++f.env.bind_generation; }, kEverything},
      {"a new scene frame serial", [](Fixture& f) { ++f.env.frame_serial; }, kEverything},
      {"new pixel constants",
       [](Fixture& f) {
         // The rest of the array is zero. Only the pixel stage's buffer changes, so the vertex
         // constants must not be sent again.
         const std::uint8_t tint[16] = {0x3F, 0x80};
         f.pixel->UploadGuestConstants("g_Tint", tint);
       },
       {"constants 1 0"}},
      {"another texture",
       [](Fixture& f) { f.pixel->BindNamedTexture("g_Texture", f.other_texture); },
       {"texture 0", "sampler 0"}},
      {"a moved viewport",
       [](Fixture& f) { f.request.viewport.viewport.x = 1; },
       {"viewport 1 0 640 360", "scissor 0 0 640 360 1"}},
      {"the scissor off", [](Fixture& f) { f.request.render_words[5] = 0; },
       {"scissor 0 0 640 360 0", "pipeline"}},
      {"another pixel shader key", [](Fixture& f) { ++f.request.pixel_key; }, {"pipeline"}},
  };
  for (const BetweenCase& c : cases) {
    // Each case gets its own fixture, so the first Bind has nothing remembered and a change cannot
    // leak into the next case.
    Fixture f;
    EXPECT_EQ(f.Bind(), kEverything) << c.name;
    c.between(f);
    EXPECT_EQ(f.Bind(), c.second) << c.name;
  }
}

TEST(RecordedStateMemoryTest, SlotsRememberedBeforeADisturbanceAreNotTrustedAfterIt) {
  Fixture f;
  f.Bind();
  // A direct draw, then a draw whose pixel constants sit in another slot.
  ++f.env.bind_generation;
  // These constants sit in slot 2, so the draw renews that slot under the new bind generation and
  // leaves slot 0 untouched.
  std::unique_ptr<ShaderBindings> other = PixelSet(2);
  other->BindNamedTexture("g_Texture", f.texture);
  f.request.pixel = other.get();
  f.Bind();
  // The first set again: its slot 0 was remembered before the direct draw,
  // which may have left anything there.
  f.request.pixel = f.pixel.get();
  const std::vector<std::string> calls = f.Bind();
  // The draw in between already saw the new generation, so comparing with the last draw alone
  // would find no difference. What was remembered for slot 0 has to be dropped or dated by itself
  // for this call to appear.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "constants 1 0"), calls.end());
}

TEST(RecordedStateMemoryTest, CountsWhatItDidNotSetAgain) {
  Fixture f;
  f.Bind();
  f.Bind();
  const NativeRecordedStateCounters& counters = f.memory.counters();
  EXPECT_EQ(counters.recorded_draws, 2u);
  EXPECT_EQ(counters.pipeline_skips, 1u);
  EXPECT_EQ(counters.material_skips, 1u);
  // Each of the two stages has one constant buffer, so the single repeated draw adds two skips
  // here and one to each of the others.
  EXPECT_EQ(counters.constant_buffer_skips, 2u);
  EXPECT_EQ(f.backend.pipelines_created, 1u);
}

TEST(RecordedStateMemoryTest, RefusesBeforeSettingAnything) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> prepare;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"no colour target", [](Fixture& f) { f.env.targets = {}; },
       "a recorded draw has no colour target to record into"},
      {"a vertex shader that samples",
       [](Fixture& f) {
         // Assigning a new set destroys the old one, so the request's raw pointer has to be set
         // again before Bind.
         f.vertex = VertexSet(true);
         f.vertex->BindNamedTexture("g_VertexTexture", f.texture);
         f.request.vertex = f.vertex.get();
       },
       "a vertex shader with textures or samplers cannot be recorded: no backend root signature declares them"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.prepare(f);
    try {
      f.Bind();
      ADD_FAILURE() << c.name;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.text) << c.name;
    }
    // An empty call list shows that the checks run before the first recorder call, so a refused
    // draw leaves no half-set state behind.
    EXPECT_TRUE(f.recorder.calls.empty()) << c.name;
    EXPECT_EQ(f.backend.pipelines_created, 0u) << c.name;
  }
}

TEST(RecordedStateMemoryTest, AConstantSlotAboveThirteenIsOutOfRange) {
  Fixture f;
  // The usable slots are 0 to 13, which makes 14 the first one past the end.
  f.pixel = PixelSet(14);
  f.pixel->BindNamedTexture("g_Texture", f.texture);
  f.request.pixel = f.pixel.get();
  EXPECT_THROW(f.Bind(), std::out_of_range);
  // The failed draw leaves nothing trusted: the next one sets everything.
  f.pixel = PixelSet();
  f.pixel->BindNamedTexture("g_Texture", f.texture);
  f.pixel->BindNamedSampler("g_Texture", &f.sampler);
  f.request.pixel = f.pixel.get();
  EXPECT_EQ(f.Bind(), kEverything);
}

TEST(RecordedStateMemoryTest, ThePipelineGetsAnInstancedTwinOnlyWhereItCanBeInstanced) {
  struct Case {
    const char* name;
    std::vector<NativeBackendInputElement> elements;
    bool instanced_code;
    bool reads_vertex_id;
    bool twin;
  };
  // A twin carries four more elements than its pipeline, so 28 become 32 and are accepted, while
  // 29 would become 33. Each row after these two breaks a single condition and leaves the others
  // met, so a missing twin can be put down to that condition.
  const std::vector<Case> cases = {
      {"28 elements", Elements(28), true, false, true},
      {"29 elements", Elements(29), true, false, false},
      {"an element on slot 15", Elements(3, 15), true, false, false},
      {"per-instance data", Elements(3, 0, 1), true, false, false},
      {"a shader reading its vertex id", Elements(3), true, true, false},
      {"no instancing variant", Elements(3), false, false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.elements = c.elements;
    f.request.input_elements = f.elements;
    if (c.instanced_code) {
      f.request.vertex_code.instanced_bytecode = kCode;
      f.request.vertex_code.instance_slot = 1;
      f.request.vertex_code.instance_offset = 64;
    }
    if (c.reads_vertex_id) {
      FakeShaderReflection table;
      table.AddBuffer("cbv", 1, 16, {FloatVariable("g_Offset", 0, 16, kClassVector, 1, 4)});
      // This input alone rules the twin out, as the row also supplies instanced bytecode.
      table.inputs.push_back({"SV_VertexID", 0, 0, 6, 1, 1, 1});
      f.vertex = std::make_unique<ShaderBindings>(0, "VS", std::make_unique<FakeShaderReflection>(table));
      f.request.vertex = f.vertex.get();
    }
    f.Bind();
    // An assertion rather than an expectation, because front() on an empty container is undefined.
    ASSERT_FALSE(f.backend.pipelines.empty()) << c.name;
    const NativeBackendPipeline& pipeline = f.backend.pipelines.front();
    EXPECT_EQ(pipeline.instanced_variant != nullptr, c.twin) << c.name;
    if (c.twin) {
      const auto& twin = static_cast<const testing::RecordedTestPipeline&>(*pipeline.instanced_variant);
      EXPECT_EQ(twin.elements, c.elements.size() + 4) << c.name;
      // The twin keeps the request's key and adds one bit, which tells its vertex shader from the
      // plain one.
      EXPECT_EQ(twin.vertex_key, f.request.vertex_key | kRecordedInstancedKeyBit) << c.name;
      // The slot and offset come from instance_slot and instance_offset above, and they are stored
      // on the plain pipeline, not on the twin.
      EXPECT_EQ(pipeline.patch_slot, 1u);
      EXPECT_EQ(pipeline.patch_offset, 64u);
    }
  }
}

TEST(RecordedStateMemoryTest, TheBlendFactorIsSetWhenItDiffers) {
  Fixture f;
  // This word makes the draw need a blend factor; the other tests leave it alone and get no blend
  // line.
  f.request.render_words[0] = f.backend.blend_factor_word;
  EXPECT_EQ(f.Bind()[4], "blend 0.5");
  EXPECT_EQ(f.Bind(), std::vector<std::string>{});
  f.factor[0] = 0.75f;
  EXPECT_EQ(f.Bind(), std::vector<std::string>{"blend 0.75"});
  f.factor[0] = std::numeric_limits<float>::quiet_NaN();
  // NaN is not equal to itself, so the factor counts as changed on both draws and is set each
  // time.
  EXPECT_EQ(f.Bind().size(), 1u);
  EXPECT_EQ(f.Bind().size(), 1u);
}

TEST(RecordedStateMemoryTest, TheViewScalesOnlyInsideANativeSceneWithoutAGuestTarget) {
  struct Case {
    const char* name;
    // Native width and height, then guest width and height. A zero in any of them means the size
    // is not known and turns scaling off.
    std::array<std::uint32_t, 4> sizes;
    std::uint32_t scene;
    std::uint32_t guest_target;
    bool scales;
  };
  const std::vector<Case> cases = {
      {"native twice the guest", {2560, 1440, 1280, 720}, 0x82400000, 0, true},
      {"equal sizes", {1280, 720, 1280, 720}, 0x82400000, 0, false},
      {"no scene owner", {2560, 1440, 1280, 720}, 0, 0, false},
      {"an active guest target", {2560, 1440, 1280, 720}, 0x82400000, 0x82500000, false},
      {"a size missing", {2560, 0, 1280, 720}, 0x82400000, 0, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.env.view_scale = c.sizes;
    f.env.scale_view = RecordedDrawViewScales(c.sizes, c.scene, c.guest_target);
    EXPECT_EQ(f.env.scale_view, c.scales) << c.name;
    // With 2560 over 1280 the factor is 2, so the viewport becomes 20 40 600 200. The scissor
    // holds edges and not a size, so 310 and 120 become 620 and 240.
    f.request.viewport.viewport = {10, 20, 300, 100, 0, 1};
    f.request.viewport.scissor = {10, 20, 310, 120};
    const std::vector<std::string> calls = f.Bind();
    EXPECT_EQ(calls[1], c.scales ? "viewport 20 40 600 200" : "viewport 10 20 300 100") << c.name;
    EXPECT_EQ(calls[2], c.scales ? "scissor 20 40 620 240 1" : "scissor 10 20 310 120 1") << c.name;
  }
}

TEST(RecordedStateMemoryTest, ScaledViewportsTakeTheFarEdgeInDoublePrecision) {
  NativeViewport viewport;
  viewport.viewport = {1, 1, 3, 3, 0, 1};
  // 1920 / 1280 and 1080 / 720 both give 1.5, so the left edge 1 lands on 1.5 and the far edge 4
  // on 6.
  const NativeViewport scaled = ScaleRecordedDrawViewport(viewport, {1920, 1080, 1280, 720}, true);
  EXPECT_EQ(scaled.viewport.x, 1.5f);
  // (1 + 3) * 1.5 - 1.5, not 3 * 1.5 rounded on its own.
  EXPECT_EQ(scaled.viewport.width, 4.5f);
  // With the flag off the sizes are ignored and the viewport comes back as it was.
  EXPECT_EQ(ScaleRecordedDrawViewport(viewport, {1920, 1080, 1280, 720}, false).viewport.x, 1.0f);
}

}  // namespace
}  // namespace qel::native
