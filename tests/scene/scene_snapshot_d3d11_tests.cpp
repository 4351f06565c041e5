#include <gtest/gtest.h>

#include "d3d11/native_d3d11_test_device.h"
#include "native_graphics/hooks/scene/static_world_pass.h"
#include "scene/scene_snapshot_device_run.h"

namespace qel::native {
namespace {

// One device for the suite.
class SceneSnapshotD3D11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { device_ = test::MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  static inline D3D11Backend* device_ = nullptr;
};

TEST_F(SceneSnapshotD3D11Test, ARecordedSnapshotShowsTheTexturedBoxesOverTheClear) {
  ASSERT_NE(device_, nullptr);
  scene_test::ExpectBoxesAndClear(scene_test::RecordBoxes(*device_));
}

// The seam records only the objects it observed: a scene queue group's
// populated parts in the same store are drawn by the queue's batch, not a
// second time by the seam.
TEST_F(SceneSnapshotD3D11Test, TheSeamRecordsItsOwnBoxesAndNotTheQueuedParts) {
  ASSERT_NE(device_, nullptr);
  scene_test::ExpectBoxesAndClear(scene_test::RecordBoxes(*device_, true));
}

// The static world pass's recorded draw: the box's geometry and material at
// the identity world, with the frame's view, over the clear.
TEST_F(SceneSnapshotD3D11Test, ARecordedStaticWorldDrawShowsTheGroupAtTheIdentityWorld) {
  ASSERT_NE(device_, nullptr);
  NativeRenderBackend& device = *device_;
  const std::shared_ptr<NativeRenderBackend> backend(std::shared_ptr<void>(), &device);
  const std::vector<std::uint8_t> declaration = demo::GuestBoxDeclaration();
  const std::vector<std::uint8_t> vertices = demo::GuestBoxVertices();
  const std::vector<std::uint8_t> indices = demo::GuestBoxIndices16();
  NativeIndexedMesh mesh(device, NativeLitTexturedMeshShaderLocked(), declaration, demo::kGuestBoxVertexStride,
                         vertices, indices, 2, false, nullptr, nullptr, nullptr, 0, nullptr);
  NativeStaticWorldGroupDraw draw;
  draw.geometry = mesh.MakeRetainedDraw(backend, 0, demo::kGuestBoxIndexCount, 0);
  draw.draw.material = MakeNativeLitTexturedMaterialLocked(backend, mesh);

  NativeBackendTextureDesc desc;
  desc.width = scene_test::kSize;
  desc.height = scene_test::kSize;
  desc.format = 28;
  desc.render_target = true;
  desc.sampled = true;
  std::unique_ptr<NativeBackendRenderTarget> target = device.CreateRenderTarget(desc);
  ASSERT_NE(target, nullptr);
  const NativeSceneView view = NativeSceneDemoView(scene_test::kSize, scene_test::kSize);
  NativeRetainedSceneStore empty;
  const NativeSceneSnapshotRef snapshot = PublishNativeScene(empty, 1, nullptr, nullptr, {})->snapshot;
  device.BeginFrame();
  device.Recorder(0).ClearColor(*target, scene_test::kClear);
  // As the frame does: its targets set by the snapshot's recording first.
  RecordNativeSceneViewLocked(device, *target, *snapshot, view);
  NativeSceneRecordContext context;
  const NativeStaticWorldRecordTotals totals = RecordNativeStaticWorldDraws(context, device, {&draw, 1}, view);
  device.Submit();
  scene_test::SnapshotRun run;
  run.pixels = device.ReadRenderTarget(*target);
  ReleaseNativeLitTexturedSceneLocked();
  EXPECT_EQ(totals.groups, 1u);
  EXPECT_EQ(totals.draws, 1u);
  ASSERT_EQ(run.pixels.size(), std::size_t{scene_test::kSize} * scene_test::kSize * 4);
  EXPECT_EQ(run.At(2, 2), scene_test::kClearRgba);
  // Texels (12, 12) and (20, 12) of the front face, which faces the light.
  for (const auto& [u, texel_x] : {std::pair{0.1875f, 12u}, std::pair{0.3125f, 20u}}) {
    const auto [px, py] = scene_test::PixelOf(view, -0.5f + u, 0.5f - 0.1875f, -0.5f);
    const std::uint32_t expected = NativeSceneTextureTexel(texel_x, 12);
    EXPECT_TRUE(scene_test::Near(run.At(px, py), expected))
        << std::hex << run.At(px, py) << " expected " << expected << std::dec << " at " << px << "," << py;
  }
}

}  // namespace
}  // namespace qel::native
