/*
 * Compares two runs of one walk, first with the native options off and then on, by slot list and
 * by pixels. SetUp maps the guest functions and installs the overrides, WalkedSlots runs the walk
 * and reads the buckets out of guest memory, and Draw renders those slots and reads the target
 * back. The options, the thread's queue pointer and the frame dispatch flag outlive the fixture,
 * so TearDown resets them for the next test.
 */
#pragma once

// The demo title's walk of its small world on a real back end: the walk
// runs guest or native, then one box is drawn for each object the walk left
// in its buckets, in a slot of its own, and read back. The fixture takes
// the suite's device from its subclass.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "demo_scene_world.h"
#include "demo_world_walk.h"
#include "guest_records_scene_draw.h"
#include "guest_records_world_walk.h"
#include "kuv/kernel/kernel.h"
#include "scene/box_scene_view.h"
#include "native_graphics/hooks/frame/scene_frame_dispatch.h"
#include "native_graphics/hooks/override_boundary.h"
#include "native_graphics/hooks/scene/bucket_dispatch.h"
#include "native_graphics/hooks/scene/native_scene_queue_registry.h"
#include "native_graphics/hooks/scene/scene_tree_traversal.h"
#include "native_graphics/hooks/scene/scene_walk_thread.h"
#include "native_graphics/hooks/scene/visibility_gather.h"
#include "native_graphics/hooks/scene/world_dispatch.h"
#include "native_graphics/options/native_renderer_options.h"
#include "scene/scene_snapshot_device_run.h"
#include "test_support/guest_test_world.h"

namespace qel::native::scene_test {

class SceneWalkDeviceTest : public ::testing::Test, public qel::test::GuestTestWorld {
 protected:
  void SetUp() override {
    // The entry with address 0 and a null function ends the table.
    static const PPCFuncMapping kFunctions[] = {
        {0x820B4038, &sub_820B4038}, {0x820B4310, &sub_820B4310}, {0x821A9600, &sub_821A9600},
        {0x821B0198, &sub_821B0198}, {0x821C0C00, &sub_821C0C00}, {0x821C3070, &sub_821C3070},
        {0x821C3178, &sub_821C3178}, {0x821C33E8, &sub_821C33E8}, {0x821C3BB8, &sub_821C3BB8},
        {0x821C61D8, &sub_821C61D8}, {0x821D96D8, &sub_821D96D8}, {0x821A1628, &sub_821A1628},
        {0x821C4EB8, &sub_821C4EB8}, {0, nullptr}};
    Start(qel::test::GuestTestImage(kFunctions));
    kuv::kernel::InitializeKernel(nullptr, kernel.get());
    // Installing does not choose the path: the overrides are in place for both runs, and the
    // options set by SetNative differ between them.
    ASSERT_TRUE(InstallBucketDispatchOverride());
    ASSERT_TRUE(InstallVisibilityGatherOverride());
    ASSERT_TRUE(InstallSceneTreeOverride());
    ASSERT_TRUE(InstallWorldDispatchOverrides());
    ResetNativeOverridesStoppedForTest();
  }
  void TearDown() override {
    SetNative(false);
    // The registry behind this pointer is a local of ExpectNativeAndGuestWalksAlike and is gone by
    // now, so the pointer must not stay set.
    ThisThreadSceneWalk().scene_queues = nullptr;
    SceneFrameDispatchActive() = false;
    Stop();
  }
  static void SetNative(bool on) {
    // Each accessor yields a reference to the stored flag, so the loop can write through its
    // address. The four options are switched together.
    for (bool* option : {&FLAGS_qel_native_scene_visibility_storage_(), &FLAGS_qel_native_scene_tree_storage_(),
                         &FLAGS_qel_native_shader_bridge_storage_(), &FLAGS_qel_native_bucket_dispatch_storage_()}) {
      *option = on;
    }
  }

  // Slots 0 to 3 sit at x = -1.8, -0.6, 0.6 and 1.8, symmetric about the centre.
  static float SlotX(std::uint32_t slot) { return -1.8f + 1.2f * static_cast<float>(slot); }

  // One walk, then the slots of the bucketed objects.
  std::vector<std::uint32_t> WalkedSlots() {
    Call(demo::kGuestDemoWorldWalkDraw, PPCContext{});
    std::vector<std::uint32_t> slots;
    // Each of the eight buckets is a linked list in guest memory: a head word per bucket, a link
    // word in each object, and 0 at the end.
    for (std::uint32_t b = 0; b < 8; ++b) {
      for (std::uint32_t o = Word(demo::kWalkBucketsAddress + demo::kBucketOwnerHeads + 4 * b); o != 0;
           o = Word(o + demo::kBucketObjectLink)) {
        // The object's index in its array is its slot: base + 2 * kWalkObjectSize gives 2. Slots
        // come out in bucket order and then link order.
        slots.push_back((o - demo::kWalkObjectsAddress) / demo::kWalkObjectSize);
      }
    }
    return slots;
  }

  static SnapshotRun Draw(NativeRenderBackend& device, const std::vector<std::uint32_t>& slots) {
    // An aliasing pointer with an empty owner: it points to the device but never deletes it, so
    // the device must outlive all that holds this pointer.
    const std::shared_ptr<NativeRenderBackend> backend(std::shared_ptr<void>(), &device);
    const std::vector<std::uint8_t> declaration = demo::GuestBoxDeclaration();
    const std::vector<std::uint8_t> vertices = demo::GuestBoxVertices();
    const std::vector<std::uint8_t> indices = demo::GuestBoxIndices16();
    const NativeMeshShader shader = NativeLitTexturedMeshShaderLocked();
    NativeIndexedMesh mesh(device, shader, declaration, demo::kGuestBoxVertexStride, vertices, indices, 2, false,
                           nullptr, nullptr, nullptr, 0, nullptr);
    const auto geometry = mesh.MakeRetainedDraw(backend, 0, demo::kGuestBoxIndexCount, 0);
    NativeRetainedSceneStore store;
    const auto material = InternNativeSceneMaterial(store, MakeNativeLitTexturedMaterialLocked(backend, mesh));
    for (const std::uint32_t slot : slots) {
      AddNativeSceneObject(store, {geometry, material, demo::DemoBoxWorld(0, SlotX(slot), 0, 0)});
    }
    const NativeSceneSnapshotRef snapshot = PublishNativeScene(store, 1, nullptr, nullptr, {})->snapshot;
    NativeBackendTextureDesc desc;
    desc.width = kSize;
    desc.height = kSize;
    desc.format = 28;
    desc.render_target = true;
    desc.sampled = true;
    std::unique_ptr<NativeBackendRenderTarget> target = device.CreateRenderTarget(desc);
    SnapshotRun run;
    // The run returned here has no pixels, so the caller's size check stops the test before any
    // pixel is read.
    if (!target) {
      ADD_FAILURE() << "no render target";
      return run;
    }
    device.BeginFrame();
    device.Recorder(0).ClearColor(*target, kClear);
    // An empty slot list leaves run.result at its default, but the target is still cleared and
    // read back.
    if (!slots.empty()) run.result = RecordNativeSceneViewLocked(device, *target, *snapshot, BoxSceneView(kSize, kSize));
    device.Submit();
    run.pixels = device.ReadRenderTarget(*target);
    ReleaseNativeLitTexturedSceneLocked();
    return run;
  }

  // Native and guest walks draw the same pixels; the slots of the objects
  // behind the walk's camera (1 and 2, the static one) stay clear.
  void ExpectNativeAndGuestWalksAlike(NativeRenderBackend& device) {
    // The guest run has to come first, while the options are still off.
    const std::vector<std::uint32_t> guest_slots = WalkedSlots();
    const SnapshotRun guest = Draw(device, guest_slots);
    SetNative(true);
    NativeSceneQueueRegistry queues;
    ThisThreadSceneWalk().scene_queues = &queues;
    SceneFrameDispatchActive() = true;
    const std::vector<std::uint32_t> native_slots = WalkedSlots();
    // Without this check the test could pass with both walks taking the guest path.
    EXPECT_GT(VisibilityTotals().native_gathers.load(), 0u);
    const SnapshotRun native = Draw(device, native_slots);
    EXPECT_EQ(native_slots, guest_slots);
    // Four bytes a pixel; the test ends here on a wrong size, before At indexes the pixels.
    ASSERT_EQ(native.pixels.size(), std::size_t{kSize} * kSize * 4);
    EXPECT_TRUE(native.pixels == guest.pixels);
    const NativeSceneView view = BoxSceneView(kSize, kSize);
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
      // One pixel per slot is enough: the projection of the point at the slot's x, height 0 and z
      // = -0.5.
      const auto [px, py] = PixelOf(view, SlotX(slot), 0.0f, -0.5f);
      const bool drawn = slot == 0 || slot == 3;
      EXPECT_EQ(native.At(px, py) != kClearRgba, drawn) << "slot " << slot;
    }
  }
};

}  // namespace qel::native::scene_test
