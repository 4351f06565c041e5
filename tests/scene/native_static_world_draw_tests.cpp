/*
 * Checks how a static world draw gets its pass constants and its bound material. The constant
 * tests fill named records, apply a pass view and read big-endian floats back. The material test
 * replaces the bind step with a hook that records the request and returns a material with chosen
 * matrices, then checks the finished draw or the error text. The failing rows pin the exact
 * message, so a changed wording in the builder breaks them too.
 */
#include "native_graphics/materials/native_input_element_hash.h"
#include "native_graphics/bridge/scene/native_static_world_draw.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "kuv/byte_order.h"
#include "native_graphics/bridge/scene/native_pass_constants.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "scene/scene_test_fixture.h"

namespace qel::native {
namespace {

using test::SceneWorld;

// The bytes start as zeros, so a constant that nothing writes reads back as 0. The last field is
// worked out from the same class and name, which keeps the record consistent.
NativeMaterialConstantRecord Entry(const char* name, std::size_t size, std::uint32_t register_class = 1) {
  return {register_class, name, std::vector<std::uint8_t>(size), 0,
          NativeConstantRefreshedPerFrame(register_class, name)};
}

// The index counts floats, not bytes: index 3 reads the four bytes from offset 12, stored in
// big-endian order.
float FloatAt(const NativeMaterialConstantRecord& entry, std::size_t index) {
  return std::bit_cast<float>(kuv::LoadBE32(entry.bytes.data() + 4 * index));
}

// Catches runtime_error and hands back its text for comparison. Exceptions of other kinds pass
// through and fail the test.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// A world without a published pass camera keeps the guest's camera
// constants (the material read them from the engine's camera block).
TEST(NativeStaticWorldDrawTest, WithoutAPassCameraTheGuestsCameraConstantsStay) {
  NativeStaticPassView view;
  view.has_camera = false;
  NativeMaterialConstantRecord entry = Entry("g_mViewProjection", 64);
  // A nonzero pattern makes an overwrite visible: once has_camera is set, the zero matrix of the
  // untouched view replaces it and the first float reads 0.
  entry.bytes.assign(64, 0x3F);
  const std::vector<NativeMaterialConstantRecord> written =
      BuildStaticPassConstants(std::span<const NativeMaterialConstantRecord>(&entry, 1), view);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].bytes, entry.bytes);
  view.has_camera = true;
  EXPECT_EQ(FloatAt(BuildStaticPassConstants(std::span<const NativeMaterialConstantRecord>(&entry, 1), view)[0], 0),
            0.0f);
}

TEST(NativeStaticWorldDrawTest, DynamicConstantsTakeTheCameraAndTheAnimation) {
  NativeStaticPassView view;
  // The offsets 0, 100 and 200 show which matrix a constant was filled from. Element 1 of a
  // transposed matrix is source element 4, so the projection gives 104 there and the view 4, while
  // g_mViewTranspose keeps 1.
  for (std::size_t i = 0; i < 16; ++i) {
    view.camera.view[i] = static_cast<float>(i);
    view.camera.projection[i] = 100.0f + i;
    view.camera.view_projection[i] = 200.0f + i;
  }
  std::vector<NativeMaterialConstantRecord> entries = {Entry("g_mView", 64),       Entry("g_mViewTranspose", 64),
                                                       Entry("g_mProjection", 64), Entry("g_mViewProjection", 64),
                                                       Entry("g_Other", 16),       Entry("m_WaterTime", 16, 0)};
  ApplyStaticPassDynamicConstants(entries, view);
  EXPECT_EQ(FloatAt(entries[0], 1), 4.0f);  // transposed
  EXPECT_EQ(FloatAt(entries[1], 1), 1.0f);  // as is
  EXPECT_EQ(FloatAt(entries[2], 1), 104.0f);  // transposed
  EXPECT_EQ(FloatAt(entries[3], 1), 204.0f);
  EXPECT_EQ(FloatAt(entries[4], 0), 0.0f);
  EXPECT_EQ(FloatAt(entries[5], 0), 0.0f);  // not a float register: left alone

  struct Case {
    NativeMaterialConstantRecord entry;
    bool animation;
    const char* error;
    float value;
  };
  // The first two rows lack the animation and must fail instead of leaving zeros. The last two
  // have wrong sizes: 12 bytes is short of one 16-byte register, and 48 bytes is three registers
  // where a matrix takes four.
  const Case cases[] = {
      {Entry("m_WaterTime", 16), false, "native full-frame static material needs the world animation", 0},
      {Entry("g_SignalBrightness", 16), false, "native full-frame static material needs the world animation", 0},
      {Entry("m_WaterTime", 16), true, "", 2.5f},
      {Entry("g_SignalBrightness", 16), true, "", 10.0f},
      {Entry("m_WaterTime", 12), true, "native pass animation extent: m_WaterTime bytes=12", 0},
      {Entry("g_mView", 48), true, "native pass camera requires four registers", 0},
  };
  // Animation values are held as raw words, so 2.5 is passed as its bit pattern.
  view.animation = {std::bit_cast<std::uint32_t>(2.5f), kPassAnimationSignalBrightness};
  for (const Case& c : cases) {
    view.has_animation = c.animation;
    std::vector<NativeMaterialConstantRecord> one = {c.entry};
    EXPECT_EQ(ErrorOf([&] { ApplyStaticPassDynamicConstants(one, view); }), c.error) << c.entry.name;
    if (*c.error == '\0') {
      EXPECT_EQ(FloatAt(one[0], 0), c.value) << c.entry.name;
      // The value goes into the first float, and the fourth is set to 1 although the record began
      // as zeros.
      EXPECT_EQ(FloatAt(one[0], 3), 1.0f) << c.entry.name;
    }
  }
}

TEST(NativeStaticWorldDrawTest, TheBoundMaterialNeedsExactlyOneVertexWorld) {
  SceneWorld world;
  NativeSceneMaterialProgram program;
  program.backend = world.backend;
  program.pipeline_words[0] = 3;
  program.pipeline_words[1] = 9;
  const NativeBackendInputElement elements[] = {{"POSITION", 0, 6, 0, 0, 0, 0}};
  // Program and geometry name the same backend; the builder refuses a pair that differs.
  NativeStaticGeometryLayout geometry{world.backend, elements};
  NativeFullFramePassTargets targets;
  targets.color_format = 28;
  targets.reversed_depth = 1;
  NativeStaticPassRenderState state;
  std::vector<NativeSceneConstantBuffer> buffers;
  NativeStaticBindRequest seen;
  const auto bind_with = [&](std::vector<NativeSceneConstantBuffer> constants) {
    NativeStaticWorldHooks hooks;
    // The constants are captured by copy because the hook outlives the argument of bind_with. The
    // rest is by reference, so seen holds the latest request after a build.
    hooks.bind = [&, constants](const NativeStaticBindRequest& request) {
      seen = request;
      NativeStaticBoundMaterial bound;
      bound.material = std::make_shared<const NativeSceneMaterial>(
          world.backend, &world.pipeline, constants, std::vector<NativeSceneTextureBinding>{},
          std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
      // A marker value that has to turn up again as the first byte of the draw's pipeline state.
      bound.render_state[0] = 0x5A;
      return bound;
    };
    return hooks;
  };
  // In a matrix binding the first number is 0 for a world matrix, and the third comes back as
  // world_transposed. Stage 0 is the vertex stage and stage 1 the pixel stage.
  const auto buffer = [](std::uint32_t stage, std::vector<NativeSceneMatrixBinding> matrices) {
    return NativeSceneConstantBuffer{stage, 1, std::vector<std::uint8_t>(256), std::move(matrices)};
  };
  struct Case {
    const char* title;
    std::vector<NativeSceneConstantBuffer> constants;
    const char* error;
  };
  // The pixel world fails even though a valid vertex world comes before it, and with its own
  // message, so the stage is checked as well as the count.
  const std::vector<Case> cases = {
      {"one vertex world", {buffer(0, {{1, 0, 0}, {0, 64, 1}})}, ""},
      {"a pixel world",
       {buffer(0, {{0, 0, 0}}), buffer(1, {{0, 64, 0}})},
       "native full-frame static world is not a vertex matrix"},
      {"two vertex worlds",
       {buffer(0, {{0, 0, 0}, {0, 64, 0}})},
       "native full-frame static material needs exactly one world matrix"},
      {"no world", {buffer(0, {{1, 0, 0}})}, "native full-frame static material needs exactly one world matrix"},
  };
  for (const Case& c : cases) {
    const NativeStaticWorldHooks hooks = bind_with(c.constants);
    NativeStaticWorldDraw draw;
    EXPECT_EQ(ErrorOf([&] { draw = BuildNativeStaticWorldDraw(program, geometry, targets, state, {}, hooks); }),
              c.error)
        << c.title;
    // After an error draw is still default-built, so its fields are checked for the good row
    // alone.
    if (*c.error != '\0') continue;
    EXPECT_EQ(draw.world_transposed, 1);
    EXPECT_EQ(draw.pipeline_state[0], 0x5A);
    EXPECT_EQ(seen.pipeline.variant, 7u);
    EXPECT_EQ(seen.pipeline.second_word, 9u);
    EXPECT_EQ(seen.pipeline.input_layout_key, HashNativeInputElements(elements));
    EXPECT_TRUE(seen.reversed_depth);
  }

  const NativeStaticWorldHooks hooks = bind_with({buffer(0, {{0, 0, 0}})});
  // Neither side is given a backend here, which is refused with the same message as two different
  // ones.
  NativeStaticGeometryLayout without{nullptr, elements};
  NativeSceneMaterialProgram bare;
  EXPECT_EQ(ErrorOf([&] { BuildNativeStaticWorldDraw(bare, without, targets, state, {}, hooks); }),
            "native full-frame static geometry and material backends differ");
  NativeFullFramePassTargets no_colour = targets;
  no_colour.color_format = 0;
  EXPECT_EQ(ErrorOf([&] { BuildNativeStaticWorldDraw(program, geometry, no_colour, state, {}, hooks); }),
            "native full-frame static pass has no color target");
  // The pass's mapping replaces the bound material.
  NativeStaticWorldHooks mapped = hooks;
  // The hook ignores the material it receives, and comparing references shows that the draw holds
  // the mapped material itself.
  const NativeSceneMaterialRef other = world.Material(false, 0);
  mapped.map_material = [&](std::shared_ptr<const NativeSceneMaterial>) { return other; };
  EXPECT_EQ(BuildNativeStaticWorldDraw(program, geometry, targets, state, {}, mapped).material, other);
}

}  // namespace
}  // namespace qel::native
