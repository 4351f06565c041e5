#pragma once

// One queued group of three boxes on a real back end, drawn by the guest's
// routine (each object its own indexed draw) and by the queue override from
// the native queue (one instanced batch), then read back from the same
// device. The fixture takes the suite's device from its subclass, which
// sets `device_` in SetUpTestSuite.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "guest_records_scene_draw.h"
#include "kuv/byte_order.h"
#include "native_graphics/hooks/draw/native_queued_group_setup.h"
#include "native_graphics/hooks/draw/native_queued_instance_append.h"
#include "native_graphics/hooks/draw/scene_queue_override.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_mirror.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/options/native_renderer_options.h"
#include "scene/scene_snapshot_device_run.h"
#include "test_support/guest_test_world.h"
#include "test_support/log_capture.h"

namespace qel::native::scene_test {

class SceneQueueDeviceTest : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  static constexpr std::uint32_t kHolder = 0x82300000;
  static constexpr std::uint32_t kDevice = 0x82301000;
  static constexpr std::uint32_t kQueue = 0x82310000;
  static constexpr std::uint32_t kGeometry = 0x82311000;
  static constexpr std::uint32_t kIndexResource = 0x82312000;
  static constexpr std::uint32_t kDeclarationHolder = 0x82312100;
  static constexpr std::uint32_t kMaterialHolder = 0x82312200;
  static constexpr std::uint32_t kSource = 0x82330000;
  static constexpr std::uint32_t kObjects = 0x82320000;
  static constexpr std::uint32_t kCount = 3;

  static std::uint32_t Object(std::uint32_t i) { return kObjects + 0x40 * i; }
  static std::uint32_t SlotOf(std::uint32_t object) { return (object - kObjects) / 0x40; }
  static float SlotX(std::uint32_t i) { return -1.2f + 1.2f * static_cast<float>(i); }

  // What both paths draw with: the demo's lit, textured box on the suite's
  // device, into one target.
  struct BoxScene {
    explicit BoxScene(NativeRenderBackend& device)
        : backend(std::shared_ptr<void>(), &device),
          mesh(device, NativeLitTexturedMeshShaderLocked(), declaration, demo::kGuestBoxVertexStride, vertices,
               indices, 2, false, nullptr, nullptr, nullptr, 0, nullptr),
          geometry(mesh.MakeRetainedDraw(backend, 0, demo::kGuestBoxIndexCount, 0)),
          material(MakeNativeLitTexturedMaterialLocked(backend, mesh)) {
      NativeBackendTextureDesc desc;
      desc.width = kSize;
      desc.height = kSize;
      desc.format = 28;
      desc.render_target = true;
      desc.sampled = true;
      target = device.CreateRenderTarget(desc);
      desc.format = 40;  // D32_FLOAT
      desc.depth = true;
      desc.render_target = false;
      desc.sampled = false;
      depth = device.CreateRenderTarget(desc);
    }
    NativeSceneInstanceRef Instance(std::uint32_t i) const {
      auto instance = std::make_shared<NativeSceneInstance>();
      instance->key = i + 1;
      instance->desc.geometry = geometry;
      instance->desc.material = material;
      instance->desc.world = demo::DemoBoxWorld(0, SlotX(i), 0, 0);
      return instance;
    }

    std::shared_ptr<NativeRenderBackend> backend;
    std::vector<std::uint8_t> declaration = demo::GuestBoxDeclaration();
    std::vector<std::uint8_t> vertices = demo::GuestBoxVertices();
    std::vector<std::uint8_t> indices = demo::GuestBoxIndices16();
    NativeIndexedMesh mesh;
    std::shared_ptr<const NativeRetainedDraw> geometry;
    NativeSceneMaterialRef material;
    std::unique_ptr<NativeBackendRenderTarget> target;
    std::unique_ptr<NativeBackendRenderTarget> depth;
  };

  static void Nothing(PPCContext&, std::uint8_t*) {}
  static void InstanceSetup(PPCContext& ctx, std::uint8_t*) { set_up_ = ctx.r3.u32; }
  // The guest's indexed draw, as the indexed draw hook records it: the
  // object set up last, one draw of its own.
  static void IndexedDraw(PPCContext&, std::uint8_t*) {
    NativeRetainedSceneStore store;
    AddNativeSceneObject(store, {scene_->geometry, scene_->material, demo::DemoBoxWorld(0, SlotX(SlotOf(set_up_)), 0, 0)});
    const NativeSceneSnapshotRef snapshot = PublishNativeScene(store, 1, nullptr, nullptr, {})->snapshot;
    RecordNativeSceneViewLocked(*device_, *scene_->target, *snapshot, NativeSceneDemoView(kSize, kSize));
  }
  static void GuestSceneQueue(PPCContext& ctx, std::uint8_t* base) {
    const std::uint32_t queue = ctx.r3.u32;
    const std::uint32_t terminal = kuv::LoadBE32(PPCHostAddress(base, queue + 8));
    for (std::uint32_t node = kuv::LoadBE32(PPCHostAddress(base, queue + 4)); node != terminal;
         node = kuv::LoadBE32(PPCHostAddress(base, node + 4))) {
      ctx.r3.u64 = kuv::LoadBE32(PPCHostAddress(base, node));
      InstanceSetup(ctx, base);
      IndexedDraw(ctx, base);
    }
    kuv::StoreBE32(PPCHostAddress(base, queue + 4), 0);
  }
  // The group's material activation leaves it the published geometry, the
  // pass's target and viewport, as its first published draw would.
  static void MaterialActivation(PPCContext&, std::uint8_t*) {
    if (NativeQueuedSceneGroup* group = CurrentQueuedSceneGroup()) {
      group->publishedGeometry = std::make_shared<NativeSceneGroupGeometry>();
      group->retainedMaterial = scene_->material;
      group->targets.colors[0] = scene_->target.get();
      group->targets.color_count = 1;
      group->targets.depth = scene_->depth.get();
      const NativeSceneView view = NativeSceneDemoView(kSize, kSize);
      group->sceneView.viewport = view.viewport;
      group->sceneView.scissor = view.scissor;
    }
  }
  static bool Capture(NativeQueuedGroupCall&, std::uint32_t object, NativeQueuedCaptureResult& result) {
    result.instance = scene_->Instance(SlotOf(object));
    result.view = NativeSceneDemoView(kSize, kSize);
    return true;
  }

  void SetUp() override {
    ASSERT_NE(device_, nullptr);
    static const PPCFuncMapping kFunctions[] = {
        {kGuestVertexStreamSetter, &Nothing},   {kGuestIndexBufferSetter, &Nothing},
        {kGuestDeclarationSetter, &Nothing},    {kGuestSceneMaterialActivation, &MaterialActivation},
        {kGuestInstanceSetup, &InstanceSetup},  {kGuestSceneQueueRoutine, &GuestSceneQueue},
        {kGuestIndexedDraw, &IndexedDraw},      {0, nullptr}};
    Start(qel::test::GuestTestImage(kFunctions));
    ResetNativeOverridesStoppedForTest();
    ASSERT_TRUE(InstallSceneQueueOverride());
    SetWord(kGuestSceneDeviceHolder, kHolder);
    SetWord(kHolder + 8, kDevice);
    SetWord(kQueue + 12, kGeometry);
    SetWord(kGeometry, kMaterialHolder);
    SetWord(kGeometry + kGroupGeometryIndexResource, kIndexResource);
    SetWord(kIndexResource + 4, 1);
    SetWord(kGeometry + kGroupGeometryDeclaration, kDeclarationHolder);
    SetWord(kGeometry + kGroupGeometryIndexCount, demo::kGuestBoxIndexCount);
    std::vector<NativeScenePart> parts;
    for (std::uint32_t i = 0; i < kCount; ++i) {
      SetWord(Object(i), Object(i));
      NativeScenePart part;
      part.key = Object(i);
      part.index = i;
      part.group = kQueue;
      parts.push_back(part);
    }
    BridgeLock lock(BridgeInstance());
    SceneMirror().sources.RegisterOwner(kSource, 0);
    SceneMirror().sources.SetOwnerParts(kSource, parts);
    BridgeInstance().scene_backend = std::shared_ptr<NativeRenderBackend>(std::shared_ptr<void>(), device_);
  }
  void TearDown() override {
    FLAGS_qel_native_scene_queued_storage_() = false;
    FLAGS_qel_native_shader_bridge_storage_() = false;
    SetNativeQueuedCapture(nullptr);
    ThisThreadSceneWalk().scene_queues = nullptr;
    {
      BridgeLock lock(BridgeInstance());
      SceneMirror().sources = NativeSceneSources();
      BridgeInstance().scene_backend.reset();
      BridgeInstance().frame_retained.clear();
    }
    Stop();
  }

  std::vector<std::uint8_t> DrawGroup(bool native) {
    BoxScene scene(*device_);
    scene_ = &scene;
    if (!scene.target || !scene.depth) {
      ADD_FAILURE() << "no render target";
      return {};
    }
    NativeSceneQueueRegistry queues;
    SetWord(kQueue + 4, 0);
    SetWord(kQueue + 8, 0);
    if (native) {
      FLAGS_qel_native_scene_queued_storage_() = true;
      FLAGS_qel_native_shader_bridge_storage_() = true;
      SetNativeQueuedCapture(&Capture);
      for (std::uint32_t i = 0; i < kCount; ++i) AppendNativeSceneQueue(queues, kQueue, Object(i));
      ThisThreadSceneWalk().scene_queues = &queues;
    } else {
      for (std::uint32_t i = kCount; i-- > 0;) {
        SetWord(Object(i) + 4, Word(kQueue + 4));
        SetWord(kQueue + 4, Object(i));
      }
    }
    device_->BeginFrame();
    device_->Recorder(0).ClearColor(*scene.target, kClear);
    // The pass as the frame prepares it: the scene's assets, the target.
    const NativeSceneSnapshot empty;
    RecordNativeSceneViewLocked(*device_, *scene.target, empty, NativeSceneDemoView(kSize, kSize));
    device_->Recorder(0).ClearDepthStencil(*scene.depth, true, false, 1.0f, 0);
    PPCContext ctx{};
    ctx.r3.u64 = kQueue;
    Call(kGuestSceneQueueRoutine, ctx);
    device_->Submit();
    std::vector<std::uint8_t> pixels = device_->ReadRenderTarget(*scene.target);
    {
      BridgeLock lock(BridgeInstance());
      BridgeInstance().frame_retained.clear();
    }
    ReleaseNativeLitTexturedSceneLocked();
    scene_ = nullptr;
    return pixels;
  }

  // The guest's three draws and the override's one instanced batch cover
  // the same pixels, every channel within 1/255.
  void ExpectNativeAndGuestGroupsAlike() {
    const std::vector<std::uint8_t> guest = DrawGroup(false);
    const std::uint64_t direct = QueuedAppendCounters().direct_instances;
    qel::test::LogCapture log;
    const std::vector<std::uint8_t> native = DrawGroup(true);
    EXPECT_TRUE(log.Contains("completed=true recorded_batches=1")) << log.Text();
    EXPECT_EQ(QueuedAppendCounters().direct_instances - direct, kCount);
    ASSERT_EQ(guest.size(), std::size_t{kSize} * kSize * 4);
    ASSERT_EQ(native.size(), guest.size());
    std::size_t differing = 0;
    std::size_t drawn = 0;
    std::size_t native_drawn = 0;
    for (std::size_t i = 0; i < guest.size(); i += 4) {
      bool within = true;
      for (std::size_t c = 0; c < 4; ++c) within = within && std::abs(int{guest[i + c]} - int{native[i + c]}) <= 1;
      differing += within ? 0 : 1;
      drawn += (guest[i] != 0x33 || guest[i + 1] != 0x66 || guest[i + 2] != 0x99) ? 1 : 0;
      native_drawn += (native[i] != 0x33 || native[i + 1] != 0x66 || native[i + 2] != 0x99) ? 1 : 0;
    }
    EXPECT_EQ(native_drawn, drawn);
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(drawn, 1000u);  // the boxes cover part of the target
  }

  static inline NativeRenderBackend* device_ = nullptr;
  static inline BoxScene* scene_ = nullptr;
  static inline std::uint32_t set_up_ = 0;
};

}  // namespace qel::native::scene_test
