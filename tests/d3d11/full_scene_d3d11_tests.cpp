/*
 * Runs the full-scene path on a Direct3D 11 device, from the scene's begin to the picture a window
 * would show. One test captures a cleared scene, one checks which words decide the scissor switch,
 * and one publishes a finished output through a hand-off and composes it with a gamma table. For a
 * published frame, Begin, End and Output run in that order inside an open frame, the output
 * surface is filled, and only after the submit does OutputNativeFrameLocked publish. The tests
 * share one device, and the scissor test also borrows the global bridge, which it clears again.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "d3d11_road/native_handoff_test_support.h"
#include "hooks/full_scene_device_run.h"
#include "native_d3d11_test_device.h"
#include "native_graphics/hooks/frame/frame_output_override.h"
#include "native_graphics/hooks/frame/full_scene_overrides.h"
#include "native_graphics/materials/native_render_state_ownership.h"
#include "native_graphics/native_bridge.h"
#include "native_graphics/presentation/native_d3d11_compositor.h"
#include "native_graphics/presentation/native_frame_handoff.h"
#include "native_graphics/presentation/native_host_surface_capture.h"

namespace qel::native {
namespace {

using namespace full_scene_test;

// One device for the suite.
class FullSceneD3D11Test : public FullSceneDeviceTest {
 protected:
  static void SetUpTestSuite() { device_ = test::MakeTestBackend().release(); }
  static void TearDownTestSuite() {
    delete device_;
    device_ = nullptr;
  }
  // Owned by the two suite hooks. Since it is shared, a test that opens a frame must submit it, or
  // the next BeginFrame fails.
  static inline D3D11Backend* device_ = nullptr;
};

TEST_F(FullSceneD3D11Test, ASceneBeganClearedEndedAndCapturedReadsBackTheClearColour) {
  ASSERT_NE(device_, nullptr);
  // The capture may also return nothing, so this flag proves that the colour was read from a
  // Direct3D 11 texture.
  bool through_d3d11 = false;
  const std::uint32_t rgb =
      RunScene(*device_, [&through_d3d11](NativeRenderSurface& surface) -> std::optional<std::vector<std::uint8_t>> {
        if (!surface.d3d11_texture) return std::nullopt;
        through_d3d11 = true;
        return CaptureNativeSurface(*device_->context(), surface.d3d11_texture.Get());
      });
  EXPECT_EQ(rgb, kClearRgb);
  EXPECT_TRUE(through_d3d11) << "the scene's surface is a Direct3D 11 texture";
}

// The scene begin's viewport takes its scissor switch from the render words
// the draws use: setter-owned by default, so a published switch clips the
// viewport to the device's scissor rectangle though the live word is 0.
TEST_F(FullSceneD3D11Test, TheBeginsViewportTakesTheScissorSwitchFromTheOwnedRenderWords) {
  ASSERT_NE(device_, nullptr);
  // The first six words give the viewport, with its depth range as float bits. The last four are
  // the scissor rectangle as edges, not as a size: left 8, top 4, right 24, bottom 20, thus 16 by
  // 16.
  const std::uint32_t block[10] = {0, 0, 64, 32, std::bit_cast<std::uint32_t>(0.0f), std::bit_cast<std::uint32_t>(1.0f),
                                   8, 4, 24, 20};
  // Words lie 4 bytes apart, so the left scissor edge, word 6, lands at offset 0x3070.
  for (std::uint32_t i = 0; i < 10; ++i) SetWord(kTestDevice + 0x3058 + 4 * i, block[i]);
  SetWord(kTestDevice + 0x2D40, 0);
  Bridge& bridge = BridgeInstance();
  {
    BridgeLock lock(bridge);
    bridge.render_state->publications = {};
    // The last of the six render words is the scissor switch, on here while the live word is off.
    bridge.render_state->publications.PublishNativeRenderState(kTestDevice, {0x00010001, 0, 0, 0, 0xF, 1}, 0x82137978,
                                                               63);
    // Not owned: the context is the suite's device's.
    bridge.d3d11_context = std::shared_ptr<ID3D11DeviceContext>(device_->context(), [](ID3D11DeviceContext*) {});
  }
  const NativeSceneServices scene = BridgeSceneServicesLocked(bridge);
  ASSERT_TRUE(scene.apply_device_viewport);
  scene.apply_device_viewport(reader, kTestDevice);
  // Goes in as the room in rect, one rectangle, and comes out as the number the context has set.
  UINT count = 1;
  D3D11_RECT rect{};
  device_->context()->RSGetScissorRects(&count, &rect);
  {
    BridgeLock lock(bridge);
    // The bridge outlives the suite's device, so the borrowed context is dropped here, ahead of
    // the expectations, whether or not they hold.
    bridge.d3d11_context.reset();
    bridge.render_state->publications = {};
  }
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(rect.left, 8);
  EXPECT_EQ(rect.top, 4);
  EXPECT_EQ(rect.right, 24);
  EXPECT_EQ(rect.bottom, 20);
}

// The scene's output as the demo's post fills it (the converting copy of the
// scene colour), published by the frame output through a hand-off on the
// scene's device and composed with an inverting gamma table, as the window
// shows it.
TEST_F(FullSceneD3D11Test, APublishedOutputReadsBackThroughTheGammaTable) {
  ASSERT_NE(device_, nullptr);
  SetOwner(kOwner, 64, 32);
  descriptions[kColourSurface] = {64, 32, 0x18280186, 0};
  descriptions[kOutputSurface] = {64, 32, 0x1A220186, 0};
  const float clear[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  for (int channel = 0; channel < 4; ++channel) SetFloat(kGuestSceneClearColourAddress + 4 * channel, clear[channel]);
  // The scene's services are pointed at the suite's device before Begin uses them. Recorder(0)
  // fails without an open frame, which is why BeginFrame comes before Begin.
  services.backend = []() -> NativeRenderBackend& { return *device_; };
  services.recorder = []() -> NativeBackendRecorder& { return device_->Recorder(0); };
  device_->BeginFrame();
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(End());
  ASSERT_TRUE(Output());
  // at() throws if Begin made no scene for this owner, where operator[] would quietly add an empty
  // one.
  NativeFullScene& scene = state.scenes.at(kOwner);
  scene.output_surface.emplace(MakeColorConvertingSurface(*device_, 64, 32));
  ResolveDirectFrame(device_->Recorder(0), scene.render_surface, *scene.output_surface);
  device_->Submit();

  NativeDisplayGamma ramp;
  for (int c = 0; c < 3; ++c) {
    // A falling 10-bit table: entry 0 holds 1023 and entry 255 holds 3.
    for (int i = 0; i < 256; ++i) ramp.ramp[c][i] = static_cast<std::uint16_t>(1023 - 4 * i);
  }
  NativeFrameHandoff handoff(device_->device(), device_->context());
  NativeFrameOutputServices output;
  // Both callbacks hold handoff by reference, and the second also ramp, so those two must live as
  // long as output is used.
  output.empty_handoff = [&handoff] { handoff.Empty(); };
  output.publish = [&handoff, &ramp](NativeRenderSurface& surface) {
    handoff.Publish(PublishedD3D11Texture(surface), NativeFrameKind::Scene, &ramp);
  };
  NativeFrameOutputState counters;
  const NativeFrameOutputOptions options{true, false};
  OutputNativeFrameLocked(state, counters, services, output, options, kOwner);
  ASSERT_TRUE(handoff.Published());

  Microsoft::WRL::ComPtr<ID3D11Texture2D> window = test::MakeTexture(device_->device(), 64, 32);
  std::vector<test::Rgba> pixels;
  // The drawing and the read-back happen inside the callback, where the device, context and image
  // are at hand; pixels carries the result out.
  ASSERT_TRUE(handoff.Visit([&](ID3D11Device& device, ID3D11DeviceContext& context, ID3D11ShaderResourceView& image,
                                std::uint64_t, NativeFrameKind, const NativeDisplayGamma* gamma) {
    NativeFrameCompositor compositor(&device);
    compositor.Draw(&context, &image, test::TargetView(&device, window.Get()).Get(), true, gamma);
    pixels = test::ReadPixels(&device, &context, window.Get());
  }));
  ASSERT_EQ(pixels.size(), 64u * 32u);
  for (int channel = 0; channel < 3; ++channel) {
    const long byte = std::lround(clear[channel] * 255.0f);
    // Red is cleared to 0.2, which is byte 51. The table maps it to 1023 - 204 = 819, and 819 /
    // 1023 * 255 rounds to 204.
    const long mapped = std::lround((1023.0 - 4.0 * static_cast<double>(byte)) / 1023.0 * 255.0);
    // Index 16 * 64 + 32 is the pixel at row 16, column 32, near the middle. One step of slack
    // covers the rounding between floats, 8-bit colour and the 10-bit table.
    EXPECT_LE(std::abs(pixels[16 * 64 + 32][channel] - mapped), 1) << "channel " << channel;
  }
  EXPECT_EQ(pixels[16 * 64 + 32][3], 255) << "the converting copy writes alpha 1";

  // An output that is not ready empties the hand-off.
  device_->BeginFrame();
  // This frame runs the same scene calls but skips the converting copy, so the earlier picture
  // must not stay published.
  ASSERT_TRUE(Begin());
  ASSERT_TRUE(End());
  ASSERT_TRUE(Output());
  OutputNativeFrameLocked(state, counters, services, output, options, kOwner);
  device_->Submit();
  EXPECT_FALSE(handoff.Published());
}

}  // namespace
}  // namespace qel::native
