/*
 * Checks how a queued scene group finds the one matrix that an instance must fill itself, and how
 * the binding for that matrix is derived and refreshed. The tests build on one another: first the
 * slot search over a material's constant buffers, then the derivation that joins the slot with a
 * vertex and a pixel binding set, then the reset that does this for a group whose shaders are
 * looked up in the bridge's registries. The fixture builds materials from bare lists of matrix
 * bindings, so a case is a few numbers. The last test works on the shared bridge instance under
 * its lock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "hooks/scene_capture_test_sets.h"
#include "native_graphics/hooks/draw/native_queued_scene_group.h"
#include "native_graphics/hooks/draw/native_recorded_draw_bindings.h"
#include "native_graphics/materials/native_scene_material_program.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "scene/scene_test_fixture.h"
#include "test_support/fake_render_backend.h"

namespace qel::native {
namespace {

using test::MakeTestSet;
using test::Matrix;
using test::FakeShaderReflection;
using test::FloatVariable;

class RecordedDrawBindingsTest : public ::testing::Test {
 protected:
  // Turns each inner list into one constant buffer and numbers the buffers from 0, so a list's
  // position is also its slot.
  NativeSceneMaterialRef Material(std::vector<std::vector<NativeSceneMatrixBinding>> buffers) {
    std::vector<NativeSceneConstantBuffer> constants;
    std::uint32_t slot = 0;
    for (std::vector<NativeSceneMatrixBinding>& matrices : buffers) {
      // The 320 zero bytes leave ample room for the matrices the tests place: the furthest starts
      // at byte 64 and ends at 128.
      constants.push_back({0, slot++, std::vector<std::uint8_t>(320), std::move(matrices)});
    }
    return std::make_shared<const NativeSceneMaterial>(backend_, &pipeline_, std::move(constants),
                                                       std::vector<NativeSceneTextureBinding>{},
                                                       std::span<const NativeSceneSamplerBinding>{}, std::nullopt);
  }
  // The tint follows the world matrix, so its offset limits the bytes the world can have: 64
  // leaves a whole matrix, 48 only three of its four rows.
  static FakeShaderReflection PixelWithWorld(std::uint32_t tint_offset = 64) {
    return test::PixelTable({Matrix("g_mWorld", 0), FloatVariable("g_Tint", tint_offset, 16, kClassVector, 1, 4)});
  }

  std::shared_ptr<testing::FakeRenderBackend> backend_ = std::make_shared<testing::FakeRenderBackend>();
  test::SceneTestPipeline pipeline_;
};

TEST_F(RecordedDrawBindingsTest, TheOneMatrixAnInstanceFillsIsTheWorldSlot) {
  struct Row {
    std::vector<std::vector<NativeSceneMatrixBinding>> buffers;
    // A slot is the buffer's index, then the matrix's index inside that buffer. In these rows an
    // entry that starts with 0 or 4 is left for the instance and one that starts with 1, 2 or 3 is
    // not. The second row has one such entry, the second of buffer 1, hence {1, 1}. No such entry,
    // or two of them in the same or in different buffers, gives no slot.
    std::optional<NativeQueuedWorldSlot> slot;
  };
  const Row rows[] = {
      {{{{0, 0, 0}, {3, 64, 0}}}, NativeQueuedWorldSlot{0, 0}},
      {{{{3, 64, 0}}, {{1, 0, 1}, {4, 64, 0}}}, NativeQueuedWorldSlot{1, 1}},
      {{{{1, 0, 1}, {2, 64, 0}}}, std::nullopt},
      {{{{0, 0, 0}}, {{0, 64, 0}}}, std::nullopt},
      {{{{0, 0, 0}, {4, 64, 0}}}, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FindUnresolvedWorldSlot(*Material(row.buffers)), row.slot);
  }
}

TEST_F(RecordedDrawBindingsTest, TheWorldBindingNeedsSixtyFourBytesInBothStages) {
  const NativeSceneMaterialRef material = Material({{{1, 64, 1}, {0, 0, 0}}});
  NativeSceneMaterialProgram program;
  program.vertex_parameters = {{"g_Inst", 12, 2}, {"g_mWorld", 0, 4}};
  NativeSceneMaterialProgram two_worlds;
  // Two parameters of the same name make the world ambiguous, and the derivation then gives no
  // binding.
  two_worlds.vertex_parameters = {{"g_mWorld", 0, 4}, {"g_mWorld", 8, 4}};
  struct Row {
    const NativeSceneMaterialProgram* program;
    FakeShaderReflection pixel;
    bool engaged;
  };
  // The tint at 48 is refused without a program and accepted with one. A pixel set that has no
  // world at all is refused in both cases.
  const Row rows[] = {
      {nullptr, PixelWithWorld(), true},      {&program, PixelWithWorld(), true},
      {nullptr, PixelWithWorld(48), false},   {&program, PixelWithWorld(48), true},
      {&two_worlds, PixelWithWorld(), false}, {&program, test::PixelTable(), false},
      {nullptr, test::PixelTable(), false},
  };
  const test::TestSet vertex = MakeTestSet(0, test::VertexTable());
  for (const Row& row : rows) {
    const test::TestSet pixel = MakeTestSet(1, row.pixel);
    const std::optional<NativeQueuedWorldBinding> binding =
        DeriveQueuedWorldBinding(material.get(), row.program, vertex.bindings.get(), pixel.bindings.get());
    ASSERT_EQ(binding.has_value(), row.engaged);
    if (!binding) continue;
    // The material's first entry starts with 1 and is passed over, so the world is the second
    // matrix of buffer 0.
    EXPECT_EQ(binding->slot, (NativeQueuedWorldSlot{0, 1}));
    EXPECT_EQ(binding->published, row.program != nullptr);
    EXPECT_EQ(binding->vertex.owner, vertex.bindings->Owner());
    EXPECT_EQ(binding->pixel.owner, pixel.bindings->Owner());
    EXPECT_EQ(binding->vertex.constant.size, 64u);
  }
  // A program does not make up for a missing material or a missing pixel set.
  EXPECT_FALSE(DeriveQueuedWorldBinding(nullptr, &program, vertex.bindings.get(), vertex.bindings.get()));
  EXPECT_FALSE(DeriveQueuedWorldBinding(material.get(), &program, vertex.bindings.get(), nullptr));
}

// Each new instance clears what the group recorded and derives the world
// binding from the group's current material and pair again.
TEST_F(RecordedDrawBindingsTest, ResettingClearsTheRecordedBindingsAndFollowsTheMaterial) {
  constexpr std::uint32_t kVertex = 0x82400000;
  constexpr std::uint32_t kPixel = 0x82400100;
  Bridge& bridge = BridgeInstance();
  BridgeLock lock(bridge);
  NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
  RegisteredShader vs;
  vs.bindings = MakeTestSet(0, test::VertexTable()).bindings;
  RegisteredShader ps;
  ps.bindings = MakeTestSet(1, PixelWithWorld()).bindings;
  registries.shaders.insert_or_assign(kVertex, std::move(vs));
  registries.shaders.insert_or_assign(kPixel, std::move(ps));

  NativeQueuedSceneGroup group;
  group.vertexShaderKey = kVertex;
  group.pixelShaderKey = kPixel;
  group.retainedMaterial = Material({{{0, 0, 0}, {3, 64, 0}}});
  // Put in by hand, so that the empty list after the reset proves that the reset cleared it.
  group.recordedBindings.materials.push_back(group.retainedMaterial);
  ResetRecordedDrawBindings(bridge, group);
  EXPECT_TRUE(group.recordedBindings.materials.empty());
  ASSERT_TRUE(group.worldBinding);
  EXPECT_FALSE(group.worldBinding->published);

  // Neither entry is left for the instance now, so the binding of the material before must go and
  // not linger.
  group.retainedMaterial = Material({{{1, 0, 1}, {3, 64, 0}}});
  ResetRecordedDrawBindings(bridge, group);
  EXPECT_FALSE(group.worldBinding);

  // A pixel shader registered again: the binding follows the new set.
  group.retainedMaterial = Material({{{3, 64, 0}}, {{0, 0, 0}}});
  ResetRecordedDrawBindings(bridge, group);
  ASSERT_TRUE(group.worldBinding);
  EXPECT_EQ(group.worldBinding->slot, (NativeQueuedWorldSlot{1, 0}));
  RegisteredShader again;
  again.bindings = MakeTestSet(1, PixelWithWorld()).bindings;
  // Taken before the bindings move into the registry, since the moved-from shader can no longer be
  // asked.
  const ShaderBindings::OwnerToken owner = again.bindings->Owner();
  registries.shaders.insert_or_assign(kPixel, std::move(again));
  ResetRecordedDrawBindings(bridge, group);
  ASSERT_TRUE(group.worldBinding);
  EXPECT_EQ(group.worldBinding->pixel.owner, owner);
  // The bridge instance is not the test's own, so the shaders are taken out while the lock is
  // still held.
  registries.shaders.clear();
}

}  // namespace
}  // namespace qel::native
