/*
 * Captures one queued object through CaptureQueuedSceneInstance and checks the resulting instance,
 * its material and the constants written to the device. The fixture first captures a material from
 * the test bindings and gives it to the group as the retained one; each test then writes a world
 * matrix to guest memory and decides whether the group's shaders are registered before capturing.
 * Bindings must be edited before they are registered, since registration moves them away. The last
 * test works without the fixture and checks how a published matrix lands in a capture.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

#include "hooks/queued_scene_test_world.h"
#include "kuv/byte_order.h"
#include "native_graphics/bridge/guest_reader.h"
#include "native_graphics/hooks/draw/native_queued_instance_capture.h"
#include "native_graphics/hooks/draw/native_scene_capture.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/resources/native_bridge_resources.h"
#include "native_graphics/scene/native_scene_observation.h"
#include "runtime_test_image.h"
#include "scene/scene_test_fixture.h"
#include "test_support/guest_test_world.h"

namespace qel::native {
namespace {

using namespace test::queued_scene;

constexpr std::uint32_t kDevice = 0x82301000;
constexpr std::uint32_t kWorldAddress = 0x82330000;
constexpr std::uint32_t kWorldRegister = 8;

// One queued object on the capture route: the group's registered sets
// hold the world, view and projection; the retained material was captured
// from them before.
class QueuedInstanceCaptureTest : public test::queued_scene::QueuedSceneTestWorld {
 protected:
  void SetUp() override {
    StartQueuedScene();
    // The cleared range ends at 0x82350000, so it covers both the device and the world matrix. The
    // untouched-constants check relies on these zeros.
    std::memset(Host(0x82300000), 0, 0x50000);
    // Taken while the fixture still owns the bindings and before a test can change them, so it is
    // the baseline that later captures are compared with.
    retained_ = CaptureNativeSceneMaterial(world_.backend, &world_.pipeline, *vertex_.bindings, *pixel_.bindings,
                                           std::nullopt, nullptr, false)
                    .material;
    group_.retainedMaterial = retained_;
    auto geometry = std::make_shared<NativeSceneGroupGeometry>();
    geometry->geometry = world_.Draw();
    group_.publishedGeometry = geometry;
    group_.vertexShaderKey = kVertexKey;
    group_.pixelShaderKey = kPixelKey;
    source_.first = kObject;
    source_.second.owner = kOwner;
    source_.second.owner_serial = 1;
    source_.second.descriptor_id = kWorldAddress;
    source_.second.vertex_register = kWorldRegister;
    FLAGS_qel_native_scene_instance_owned_storage_() = true;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    bridge.retained_scene = std::make_shared<NativeRetainedSceneStore>();
  }
  void TearDown() override {
    FLAGS_qel_native_scene_instance_owned_storage_() = false;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    // The registries belong to the shared bridge, so shaders left here would still be found by the
    // next test, including the one that needs them absent.
    ResourcesLocked(bridge).registries.shaders.clear();
    bridge.retained_scene.reset();
  }
  // Files the bindings under the same two keys that SetUp gave the group, which lets the capture
  // find them. Call it at most once per test and after the last edit to the bindings, because they
  // are moved out of the fixture.
  void Register() {
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    NativeResourceRegistries& registries = ResourcesLocked(bridge).registries;
    registries.shaders[kVertexKey].bindings = std::move(vertex_.bindings);
    registries.shaders[kPixelKey].bindings = std::move(pixel_.bindings);
  }
  // Guest memory is big-endian, so each float is stored by its bit pattern: 9.0f is 0x41100000 and
  // becomes the bytes 41 10 00 00.
  void WriteGuestWorld(const std::array<float, 16>& m) {
    for (int i = 0; i < 16; ++i) kuv::StoreBE32(Host(kWorldAddress + 4 * i), std::bit_cast<std::uint32_t>(m[i]));
  }
  bool Capture(NativeQueuedCaptureResult& result) {
    GuestReader reader(base());
    PPCContext ctx{};
    NativeQueuedGroupCall call{group_, 0, kDevice, reader, ctx, base()};
    // The hint is a half-open range holding the single source, whose first member is the same
    // kObject passed to the capture.
    call.source_hint = &source_;
    call.source_hint_end = &source_ + 1;
    Bridge& bridge = BridgeInstance();
    BridgeLock lock(bridge);
    return CaptureQueuedSceneInstance(call, kObject, result);
  }

  NativeSceneMaterialRef retained_;
  std::pair<std::uint32_t, NativeSceneSources::Source> source_;
};

TEST_F(QueuedInstanceCaptureTest, WithoutTheGroupsShadersNothingIsWrittenAndTheObjectMovesOn) {
  WriteGuestWorld(kWorld);
  NativeQueuedCaptureResult result;
  EXPECT_FALSE(Capture(result));
  EXPECT_FALSE(result.instance);
  // The device's constants at the world register are untouched.
  for (std::uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(Word(kDevice + 0x700 + 16 * kWorldRegister + i), 0u);
}

TEST_F(QueuedInstanceCaptureTest, AMaterialThatOnlyMovedItsMatricesIsTheRetainedOneAndTheWorldIsTheGuests) {
  // The object's world in guest memory: copied to the device's constants
  // at its register; the instance is drawn with the bindings' world.
  constexpr std::array<float, 16> kMoved = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 8, 7, 1};
  WriteGuestWorld(kMoved);
  Register();
  // The counters keep running across captures, so the test compares against values read just
  // before its own.
  const NativeQueuedCaptureCounters before = QueuedCaptureCountersForTest();
  NativeQueuedCaptureResult result;
  ASSERT_TRUE(Capture(result));
  ASSERT_TRUE(result.instance);
  EXPECT_EQ(result.instance->desc.material, retained_);
  EXPECT_EQ(result.view.view, kView);
  EXPECT_EQ(result.view.projection, kProjection);
  EXPECT_EQ(QueuedCaptureCountersForTest().captures, before.captures + 1);
  EXPECT_EQ(QueuedCaptureCountersForTest().reused, before.reused + 1);
  // Element 12 of the matrix sits 48 bytes in, at 0x82301000 + 0x700 + 16 * 8 + 48 = 0x823017B0,
  // and holds the 9 of the moved translation row.
  EXPECT_EQ(Word(kDevice + 0x700 + 16 * kWorldRegister + 48), std::bit_cast<std::uint32_t>(9.0f));
}

TEST_F(QueuedInstanceCaptureTest, ChangedConstantsGiveANewMaterial) {
  WriteGuestWorld(kWorld);
  // The retained material was captured in SetUp with the earlier tint, so this edit makes the
  // registered constants differ from it in more than matrices.
  test::SetVector(*pixel_.bindings, "g_Tint", {0, 1, 0, 1});
  Register();
  const NativeQueuedCaptureCounters before = QueuedCaptureCountersForTest();
  NativeQueuedCaptureResult result;
  ASSERT_TRUE(Capture(result));
  ASSERT_TRUE(result.instance);
  EXPECT_NE(result.instance->desc.material, retained_);
  EXPECT_EQ(QueuedCaptureCountersForTest().reused, before.reused);
  EXPECT_EQ(result.instance->desc.world, kWorld);
}

TEST(QueuedCaptureWorldTest, APublishedWorldReplacesTheCapturedOneThroughItsBinding) {
  // The route the capture takes for an object the publication holds: the
  // material's one vertex world binding (row-major) takes the guest
  // matrix transposed.
  test::SceneWorld world;
  test::TestSet vertex = test::MakeTestSet(0, test::VertexTable());
  test::TestSet pixel = test::MakeTestSet(1, test::PixelTable());
  test::SetMatrix(*vertex.bindings, "g_mWorld", kWorld);
  test::SetMatrix(*vertex.bindings, "g_mView", kView);
  test::SetMatrix(*vertex.bindings, "g_mProjection", kProjection);
  NativeSceneCapture capture = CaptureNativeSceneMaterial(world.backend, &world.pipeline, *vertex.bindings,
                                                          *pixel.bindings, std::nullopt, nullptr, false);
  ASSERT_NE(FindWorldMatrixBinding(capture), nullptr);
  std::uint8_t guest[64];
  // Each element holds its own index, so a swapped position shows up. Guest element 4 must arrive
  // at world[1] and guest element 1 at world[4]; a plain copy would leave 1 and 4 there instead.
  for (int i = 0; i < 16; ++i) kuv::StoreBE32(guest + 4 * i, std::bit_cast<std::uint32_t>(static_cast<float>(i)));
  WritePublishedWorldMatrix(capture, guest);
  EXPECT_EQ(capture.world[1], 4.0f);
  EXPECT_EQ(capture.world[4], 1.0f);
}

}  // namespace
}  // namespace qel::native
