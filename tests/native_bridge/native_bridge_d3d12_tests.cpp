// The bridge on the real Direct3D back ends, with the entry points that
// native_bridge_d3d12.cpp installs.

#include <gtest/gtest.h>

#include <d3d11.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "native_graphics/native_bridge.h"
#include "native_graphics/native_bridge_handoff.h"
#include "native_graphics/native_bridge_startup.h"
#include "native_graphics/options/native_renderer_options.h"
#include "native_graphics/native_scene_backend.h"
#include "scene_test_backend.h"
#include "test_support/log_capture.h"

namespace qel::native {
namespace {

using testing::ScopedBridgeOptions;

// Turns a thrown std::exception into its message, so that a test can compare the text or compare
// two attempts. A call that throws nothing yields "no error", which then fails the comparison.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// Gives each test a bridge that is not yet initialized, with the options set beforehand; a test
// picks its back end and then calls InitializeNativeShaderBridge.
class BridgeOnDirect3D : public ::testing::Test {
 protected:
  BridgeOnDirect3D() {
    FLAGS_qel_native_shader_bridge_storage_() = true;
    FLAGS_qel_native_seam_draws_storage_() = true;
    FLAGS_qel_native_publish_frames_storage_() = true;
    FLAGS_qel_native_preview_window_storage_() = false;
    FLAGS_qel_native_backend_preview_storage_() = false;
    FLAGS_qel_native_validate_wait_storage_() = false;
    FLAGS_qel_native_cache_dir_storage_().Set("off");
    // The draw-packet recorder that geometry workers need is not linked here.
    FLAGS_qel_native_geometry_workers_storage_() = 0;
  }
  // Runs for every test, also after one that has already shut the bridge down or never initialized
  // it, so ShutdownNativeBridge has to accept both.
  ~BridgeOnDirect3D() override { ShutdownNativeBridge(bridge); }

  // Declared before the bridge, so it is built first and destroyed last: the flags are changed
  // only once it exists, and the bridge is gone before it.
  ScopedBridgeOptions options;
  Bridge bridge;
};

TEST_F(BridgeOnDirect3D, D3D12SceneRecordsSubmitsAndPublishesOrLatchesSharingOff) {
  FLAGS_qel_native_scene_backend_storage_().Set("d3d12");
  InitializeNativeShaderBridge(bridge, {});
  EXPECT_EQ(bridge.d3d11_device, nullptr) << "the d3d12 road makes no D3D11 device";

  // Held for the rest of the test, as the functions ending in Locked expect. It is a local, so it
  // is released before the fixture's destructor shuts the bridge down.
  BridgeLock lock(bridge);
  NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
  EXPECT_EQ(backend.Name(), "d3d12");
  NativeBackendTextureDesc desc;
  desc.width = 16;
  desc.height = 8;
  desc.format = kNativeFormatRgba8Unorm;
  desc.render_target = true;
  std::unique_ptr<NativeBackendRenderTarget> target = backend.CreateRenderTarget(desc);
  ASSERT_NE(target, nullptr);

  SceneRecorderLocked(bridge).ClearColor(*target, {0.25f, 0.5f, 0.75f, 1.0f});
  NativeSceneOutput output;
  output.target = target.get();
  output.format = kNativeFormatRgba8Unorm;
  output.width = 16;
  output.height = 8;
  // Starts here so that it catches the messages of the publish and the submit.
  qel::test::LogCapture capture;
  // The publish comes before the submit, which closes the frame. frames_begun ends at 1, so the
  // clear and the publish went into the same frame.
  PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
  SubmitSceneFrameLocked(bridge);
  EXPECT_FALSE(bridge.frame_open);
  EXPECT_EQ(bridge.frames_begun, 1u);
  // Whether a shared surface can be made depends on the machine, so both outcomes pass, but each
  // must be consistent. A refusal is logged and leaves nothing published or queued; a success
  // gives one published frame, one queued and a fence value of 1.
  if (bridge.sharing_unavailable) {
    EXPECT_TRUE(capture.Contains("Native scene frame sharing: the d3d12 backend cannot create a shared surface"));
    EXPECT_EQ(bridge.published_frames, 0u);
    EXPECT_EQ(bridge.presentation_queue.QueuedCount(), 0u);
  } else {
    EXPECT_EQ(bridge.published_frames, 1u);
    EXPECT_EQ(bridge.presentation_queue.QueuedCount(), 1u);
    EXPECT_EQ(bridge.current_surface->FenceValue(), 1u);
  }
}

TEST_F(BridgeOnDirect3D, AFailedCreationLeavesTheBridgeToTryAgain) {
  FLAGS_qel_native_scene_backend_storage_().Set("d3d12");
  InitializeNativeShaderBridge(bridge, {});
  // Name a back end that cannot be built here: an unknown registry name.
  bridge.scene_backend_name = "d3d12-none";
  BridgeLock lock(bridge);
  // The name was changed after start-up, so initialization still saw "d3d12" and only this
  // creation meets the unknown one.
  const std::string first = ErrorOf([&] { EnsureSceneBackendLocked(bridge); });
  // rfind from position 0 can match only at the start, which makes this a prefix test; the list of
  // registered names after it may vary.
  EXPECT_EQ(first.rfind("unknown native render backend 'd3d12-none'; registered: ", 0), 0u) << first;
  EXPECT_NE(first.find("d3d12-warp"), std::string::npos) << "the D3D12 names were registered first";
  EXPECT_EQ(bridge.scene_backend, nullptr);
  // No half-made back end was kept, so the second call goes through the lookup again and fails
  // with the same message.
  EXPECT_EQ(ErrorOf([&] { EnsureSceneBackendLocked(bridge); }), first);
}

TEST_F(BridgeOnDirect3D, D3D11ScenePublishesThroughTheHandoffOnTheBridgeDevice) {
  FLAGS_qel_native_scene_backend_storage_().Set("d3d11");
  InitializeNativeShaderBridge(bridge, {});
  // Unlike the d3d12 road, this one makes the device at start-up. The steps below need it, so the
  // test stops here without it.
  ASSERT_NE(bridge.d3d11_device, nullptr);
  ASSERT_NE(bridge.d3d11_context, nullptr);
  {
    // The inner scope destroys the target and releases the lock before ShutdownNativeBridge is
    // called below.
    BridgeLock lock(bridge);
    NativeFrameHandoff* handoff = BridgeFrameHandoffLocked(bridge);
    ASSERT_NE(handoff, nullptr) << "start-up makes the hand-off for Direct3D 11 consumers";
    NativeRenderBackend& backend = EnsureSceneBackendLocked(bridge);
    EXPECT_EQ(backend.Name(), "d3d11");
    NativeBackendTextureDesc desc;
    desc.width = 8;
    desc.height = 8;
    desc.format = kNativeFormatRgba8Unorm;
    desc.render_target = true;
    std::unique_ptr<NativeBackendRenderTarget> target = backend.CreateRenderTarget(desc);
    ASSERT_NE(target, nullptr);
    SceneRecorderLocked(bridge).ClearColor(*target, {0.25f, 0.5f, 0.75f, 1.0f});
    NativeSceneOutput output;
    output.target = target.get();
    output.format = kNativeFormatRgba8Unorm;
    output.width = 8;
    output.height = 8;
    PublishSceneSharedLocked(bridge, output, NativeFrameKind::Scene);
    SubmitSceneFrameLocked(bridge);
    EXPECT_FALSE(bridge.acquired_slot.has_value()) << "no shared surface of the presentation queue";
    EXPECT_EQ(handoff->PublicationCount(), 1u);
    std::uint32_t seen = 0;
    // Counting the calls shows that the visitor really ran with the published frame; the return
    // value alone would not check the frame's kind.
    EXPECT_TRUE(handoff->Visit([&](ID3D11Device&, ID3D11DeviceContext&, ID3D11ShaderResourceView&, std::uint64_t,
                                   NativeFrameKind kind, const NativeDisplayGamma*) {
      EXPECT_EQ(kind, NativeFrameKind::Scene);
      ++seen;
    }));
    EXPECT_EQ(seen, 1u);
  }
  ShutdownNativeBridge(bridge);
  BridgeLock lock(bridge);
  EXPECT_EQ(BridgeFrameHandoffLocked(bridge), nullptr) << "shutdown drops the hand-off";
}

TEST_F(BridgeOnDirect3D, TheD3D11DrawBackendNeedsTheRenderersDevice) {
  FLAGS_qel_native_scene_backend_storage_().Set("d3d12");
  FLAGS_qel_native_backend_storage_().Set("d3d11");
  // With the scene on d3d12, start-up makes no D3D11 device, so the d3d11 draw back end finds none
  // to adopt.
  InitializeNativeShaderBridge(bridge, {});
  BridgeLock lock(bridge);
  qel::test::LogCapture capture;
  EXPECT_EQ(ErrorOf([&] { EnsureBackendLocked(bridge); }), "the renderer holds no D3D11 device to adopt");
  EXPECT_TRUE(capture.Contains("Native render backend: --qel_native_backend=d3d11 was refused"));
}


// A device the bridge kept would outlive the test, and its worker threads
// would still run while the process exits.
TEST_F(BridgeOnDirect3D, TheBridgeLetsGoOfItsD3D11DeviceWhenDestroyed) {
  FLAGS_qel_native_scene_backend_storage_().Set("d3d11");
  ID3D11Device* device = nullptr;
  {
    // A bridge of its own, because the count has to be read after the bridge is destroyed, and the
    // fixture's lives until the test ends.
    Bridge own;
    InitializeNativeShaderBridge(own, {});
    ASSERT_NE(own.d3d11_device, nullptr);
    device = own.d3d11_device.get();
    // This reference keeps the device valid after the bridge has gone; without it the pointer
    // could dangle at the Release below.
    device->AddRef();
    ShutdownNativeBridge(own);
  }
  // Release returns the references that remain. Zero means that the test held the last one.
  EXPECT_EQ(device->Release(), 0u) << "the bridge still held references";
}

}  // namespace
}  // namespace qel::native
