/*
 * Follows a frame from one device to another: a surface whose texture and fence are shared through
 * handles, the scale and shaders that fit an image into a window, and the blit that waits on the
 * fence and presents the texture. NativeCrossDeviceFrame carries handles, fence value and size
 * from producer to presenter. The surface tests use CanShare to decide what applies; the blit
 * tests register Pattern images in the test back end, present them and check the captured pixels
 * and the counts of opens and attaches.
 */
#include "native_graphics/presentation/native_shared_d3d11_surface.h"

#include <gtest/gtest.h>

#include <d3d11_4.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "d3d11_road/host_surface_test_support.h"
#include "native_graphics/backend/d3d11/native_d3d11_backend.h"

namespace qel::native {
namespace {

using test::Rgb;

constexpr Rgb kBlack = {0, 0, 0};
constexpr Rgb kRed = {255, 0, 0};
constexpr Rgb kBlue = {0, 0, 255};
constexpr Rgb kGreen = {0, 255, 0};

// Top half red, bottom half blue, the rightmost 16 columns green.
std::vector<std::uint8_t> Pattern(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> texels(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Green wins over both halves. Written as x + 16 >= width because an unsigned width - 16
      // would wrap around for widths below 16; an image 290 wide turns green at column 274.
      const Rgb colour = x + 16 >= width ? kGreen : (y < height / 2 ? kRed : kBlue);
      std::uint8_t* texel = texels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      texel[0] = static_cast<std::uint8_t>(colour[0]);
      texel[1] = static_cast<std::uint8_t>(colour[1]);
      texel[2] = static_cast<std::uint8_t>(colour[2]);
      texel[3] = 255;
    }
  }
  return texels;
}

class NativeSharedD3D11SurfaceTest : public ::testing::Test {
 protected:
  // Wine 8's D3D11 offers none of IDXGIResource1, ID3D11Device5 and
  // ID3D11DeviceContext4, so it cannot share through NT handles.
  bool CanShare() const {
    // Fences are made through ID3D11Device5 and signalled through ID3D11DeviceContext4, so both
    // have to be there.
    test::Com<ID3D11Device5> device5;
    test::Com<ID3D11DeviceContext4> context4;
    return SUCCEEDED(gpu_.device.As(&device5)) && SUCCEEDED(gpu_.context.As(&context4));
  }

  test::TestDevice gpu_ = test::MakeDevice();
};

TEST_F(NativeSharedD3D11SurfaceTest, ASurfaceThatCannotBeSharedLeavesNothingBehind) {
  NativeSharedD3D11Surface surface;
  // A zero width is refused whether or not the system can share, so it is checked before the skip;
  // the rest holds only where sharing is impossible.
  EXPECT_FALSE(surface.Ensure(*gpu_.device.Get(), 0, 32));
  EXPECT_EQ(surface.texture(), nullptr);
  if (CanShare()) GTEST_SKIP() << "this system shares through NT handles";
  EXPECT_FALSE(surface.Ensure(*gpu_.device.Get(), 64, 32));
  EXPECT_EQ(surface.texture(), nullptr);
  EXPECT_EQ(surface.view(), nullptr);
  EXPECT_EQ(surface.fence(), nullptr);
  EXPECT_EQ(surface.texture_handle(), nullptr);
  EXPECT_EQ(surface.width(), 0u);
  EXPECT_EQ(surface.Frame().texture_handle, nullptr);
  surface.Signal(*gpu_.context.Get());
  EXPECT_EQ(surface.last_signalled(), 0u) << "no fence, no signal";
}

TEST_F(NativeSharedD3D11SurfaceTest, EnsureMakesOneSurfacePerSizeAndFenceValuesOnlyGrow) {
  if (!CanShare()) GTEST_SKIP() << "no NT-handle sharing on this D3D11 (Wine 8)";
  NativeSharedD3D11Surface surface;
  ASSERT_TRUE(surface.Ensure(*gpu_.device.Get(), 64, 32));
  ID3D11Texture2D* const first = surface.texture();
  EXPECT_NE(surface.view(), nullptr);
  EXPECT_NE(surface.fence(), nullptr);
  EXPECT_TRUE(surface.Ensure(*gpu_.device.Get(), 64, 32));
  EXPECT_EQ(surface.texture(), first) << "the same size creates nothing";

  // Each Signal moves the fence on by one, so two of them bring a new surface to 2.
  surface.Signal(*gpu_.context.Get());
  surface.Signal(*gpu_.context.Get());
  NativeCrossDeviceFrame frame = surface.Frame();
  EXPECT_EQ(frame.fence_value, 2u);
  EXPECT_EQ(frame.width, 64u);
  EXPECT_EQ(frame.height, 32u);
  EXPECT_EQ(frame.format, 28u);
  EXPECT_EQ(frame.texture_handle, surface.texture_handle());
  EXPECT_EQ(frame.fence_handle, surface.fence_handle());

  const HANDLE old_handle = surface.texture_handle();
  // A new size replaces the texture and its handle but not the count: the next Signal gives 3, and
  // the values 1 and 2 are not used again.
  ASSERT_TRUE(surface.Ensure(*gpu_.device.Get(), 48, 48));
  EXPECT_NE(surface.texture_handle(), old_handle);
  surface.Signal(*gpu_.context.Get());
  EXPECT_EQ(surface.Frame().fence_value, 3u) << "a recreated surface continues the count";

  surface.Release();
  EXPECT_EQ(surface.texture(), nullptr);
  EXPECT_EQ(surface.texture_handle(), nullptr);
  EXPECT_EQ(surface.width(), 0u);
  surface.Signal(*gpu_.context.Get());
  EXPECT_EQ(surface.last_signalled(), 3u) << "no fence, no signal";
}

TEST(NativeFitScaleTest, FitsTheImageIntoTheWindow) {
  struct Case {
    std::uint32_t image_width, image_height, window_width, window_height;
    float x, y;
  };
  // The axis that fills the window keeps 1 and the other shrinks by the ratio of the aspects. For
  // 1600 by 900 in 800 by 600 that is (800 / 600) / (1600 / 900) = 0.75 on y; the second case is
  // the reverse and shrinks x, and equal aspects give 1 on both.
  const Case cases[] = {
      {1600, 900, 800, 600, 1.0f, 0.75f},
      {800, 600, 1600, 900, 0.75f, 1.0f},
      {640, 480, 320, 240, 1.0f, 1.0f},
      {1920, 1080, 960, 580, 1.0f, (960.0f / 580.0f) / (1920.0f / 1080.0f)},
  };
  for (const Case& c : cases) {
    const NativeFitScale scale = ComputeFitScale(c.image_width, c.image_height, c.window_width, c.window_height);
    EXPECT_NEAR(scale.x, c.x, 1e-6f) << c.image_width << "x" << c.image_height;
    EXPECT_NEAR(scale.y, c.y, 1e-6f) << c.image_width << "x" << c.image_height;
  }
}

TEST(NativeFitShaderTest, BothEntriesCompileAndUnknownEntriesReportTheCompiler) {
  EXPECT_FALSE(CompileFitShader("VS", "vs_5_0").empty());
  EXPECT_FALSE(CompileFitShader("PS", "ps_5_0").empty());
  const std::string error = test::ErrorOf([] { CompileFitShader("Missing", "ps_5_0"); });
  // With position 0, rfind matches only at the start, so this checks the prefix and leaves open
  // what the compiler says after it.
  EXPECT_EQ(error.rfind("backend present shader compile failed: ", 0), 0u) << error;
}

// The presenting back end is a D3D11 one, which samples under Wine; the
// producer's frames reach it through the test back end's stand-in handles.
class NativeFitBlitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { window_ = test::MakeWindow(960, 580); }

  NativeCrossDeviceFrame Produce(std::uint32_t width, std::uint32_t height) {
    // Not a real handle but a key into backend_.images. The map gains one entry per call here, so
    // the keys run 0x1000, 0x1001 and so on without repeating.
    auto handle = reinterpret_cast<NativeSharedHandle>(static_cast<std::uintptr_t>(0x1000 + backend_.images.size()));
    backend_.images[handle] = Pattern(width, height);
    return {.texture_handle = handle,
            .fence_handle = test::PresentCapturingBackend::kTestFence,
            .fence_value = ++fence_value_,
            .width = width,
            .height = height,
            .format = 28};
  }

  Rgb Shown(std::uint32_t x, std::uint32_t y) const {
    return test::PixelAt(backend_.presented, backend_.presented_width, x, y);
  }

  static HWND window_;
  std::uint64_t fence_value_ = 0;
  test::PresentCapturingBackend backend_{CreateNativeD3D11Backend({0, 0})};
};
HWND NativeFitBlitTest::window_ = nullptr;

// A 16:9 frame in a wider-than-tall but less wide window: centred, the full
// width used, black bars above and below, and no repeated edge rows in the
// bar the triangle overhangs.
TEST_F(NativeFitBlitTest, LetterboxesAWideFrameWithBlackBars) {
  // At a width of 960 the image is 540 rows high, which leaves 580 - 540 = 40 rows, 20 for each
  // bar: rows 0 to 19 and 560 to 579.
  const NativeCrossDeviceFrame frame = Produce(1920, 1080);
  NativeFitBlit blit(&backend_);
  ASSERT_TRUE(blit.Present(window_, 960, 580, frame, 0));
  EXPECT_EQ(blit.presented(), 1u);
  EXPECT_EQ(backend_.waited_for, frame.fence_value);
  ASSERT_EQ(backend_.presented.size(), 960u * 580u * 4u);

  for (std::uint32_t x : {0u, 480u, 959u}) {
    for (std::uint32_t y : {0u, 5u, 19u, 560u, 570u, 579u}) {
      EXPECT_TRUE(test::Near(Shown(x, y), kBlack)) << x << "," << y;
    }
  }
  // The colour samples stay a little off the edges, and the halves meet at row 290. The 16 green
  // columns shrink to 8, columns 952 to 959, so column 957 is green only if the full width is
  // used.
  EXPECT_TRUE(test::Near(Shown(480, 21), kRed));
  EXPECT_TRUE(test::Near(Shown(0, 150), kRed));
  EXPECT_TRUE(test::Near(Shown(480, 280), kRed));
  EXPECT_TRUE(test::Near(Shown(480, 300), kBlue));
  EXPECT_TRUE(test::Near(Shown(480, 558), kBlue));
  EXPECT_TRUE(test::Near(Shown(957, 290), kGreen)) << "the image reaches the window's right edge";
}

TEST_F(NativeFitBlitTest, ATallFrameGetsBarsLeftAndRight) {
  const NativeCrossDeviceFrame frame = Produce(290, 580);
  NativeFitBlit blit(&backend_);
  ASSERT_TRUE(blit.Present(window_, 960, 580, frame, 0));
  // The image is 290 pixels wide, centred: columns 335 to 624.
  for (std::uint32_t x : {0u, 300u, 334u, 626u, 900u, 959u}) {
    EXPECT_TRUE(test::Near(Shown(x, 100), kBlack)) << x;
  }
  // The height equals the window's, so the image is shown at its own size, and its green columns
  // 274 to 289 land on 609 to 624.
  EXPECT_TRUE(test::Near(Shown(336, 100), kRed));
  EXPECT_TRUE(test::Near(Shown(480, 500), kBlue));
  EXPECT_TRUE(test::Near(Shown(622, 300), kGreen));
}

TEST_F(NativeFitBlitTest, FollowsNewHandlesAndAttachesOncePerWindowSize) {
  NativeFitBlit blit(&backend_);
  NativeCrossDeviceFrame frame = Produce(960, 580);
  ASSERT_TRUE(blit.Present(window_, 960, 580, frame, 0));
  // The same texture handle with a higher fence value is the next frame in the same surface: it
  // must be waited for but not opened again.
  frame.fence_value = ++fence_value_;
  ASSERT_TRUE(blit.Present(window_, 960, 580, frame, 0));
  EXPECT_EQ(backend_.opens, 1);
  EXPECT_EQ(backend_.attaches, 1);
  EXPECT_TRUE(test::Near(Shown(10, 10), kRed)) << "equal aspects fill the window";

  // Half of 960 by 580 on both axes, so the image still fills the window. The handle is new and
  // the window size is not, hence one more open and no new attach.
  const NativeCrossDeviceFrame resized = Produce(480, 290);
  EXPECT_EQ(resized.fence_value, 3u);
  ASSERT_TRUE(blit.Present(window_, 960, 580, resized, 0));
  EXPECT_EQ(backend_.opens, 2) << "a new texture handle is opened";
  EXPECT_EQ(backend_.attaches, 1);
  EXPECT_EQ(backend_.waited_for, 3u);
  EXPECT_TRUE(test::Near(Shown(10, 570), kBlue));
  EXPECT_EQ(blit.presented(), 3u);
}

TEST_F(NativeFitBlitTest, RefusesWhatCannotBePresented) {
  const NativeCrossDeviceFrame frame = Produce(64, 64);
  NativeFitBlit blit(&backend_);
  NativeCrossDeviceFrame no_fence = frame;
  no_fence.fence_handle = nullptr;
  // These three calls lack a fence handle, a window width and a window. They are refused without
  // marking the blit as failed.
  EXPECT_FALSE(blit.Present(window_, 960, 580, no_fence, 0));
  EXPECT_FALSE(blit.Present(window_, 0, 580, frame, 0));
  EXPECT_FALSE(blit.Present(nullptr, 960, 580, frame, 0));
  EXPECT_FALSE(blit.failed());

  // A valid kernel handle that is neither a texture nor a fence, so using it as one has to fail.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  NativeCrossDeviceFrame foreign = frame;
  foreign.texture_handle = event;
  EXPECT_FALSE(blit.Present(window_, 960, 580, foreign, 0));
  EXPECT_TRUE(blit.failed());
  EXPECT_FALSE(blit.Present(window_, 960, 580, frame, 0)) << "failure is final";
  // Only the event was tried: the three refusals above came before an open, and so did the one
  // after the failure.
  EXPECT_EQ(backend_.opens, 1);

  // A second blit, because the first stays failed. Its texture is good, so only the fence can stop
  // it.
  NativeFitBlit fenceless(&backend_);
  NativeCrossDeviceFrame bad_fence = frame;
  bad_fence.fence_handle = event;
  EXPECT_FALSE(fenceless.Present(window_, 960, 580, bad_fence, 0));
  EXPECT_TRUE(fenceless.failed()) << "a fence that cannot be waited on";
  CloseHandle(event);
}

}  // namespace
}  // namespace qel::native
