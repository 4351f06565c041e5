/*
 * Draws frames with the compositor on a real device and compares pixels, viewports and error texts
 * with values worked out on the CPU. The helper ramps fill the gamma tables, and Inverted, Squared
 * and Between repeat the same arithmetic for the expected colours. One test takes its frame
 * through the bridge's hand-off, while the others pass views straight to Draw. The bridge is
 * shared by the process, so the test that sets its gamma also clears it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "native_graphics/native_bridge_handoff.h"
#include "native_graphics/presentation/native_d3d11_compositor.h"
#include "native_handoff_test_support.h"

namespace qel::native {
namespace {

// Observed without changing it.
ULONG ReferenceCount(IUnknown* object) {
  // Release returns the count left after it, which is the count from before the AddRef.
  object->AddRef();
  return object->Release();
}

using Microsoft::WRL::ComPtr;
using test::ErrorOf;
using test::Rgba;

// The view exposes a single mip, so the level under test is the whole image the compositor can see
// through it.
ComPtr<ID3D11ShaderResourceView> SourceView(ID3D11Device* device, ID3D11Texture2D* texture, UINT mip = 0) {
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = desc.Format;
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  view.Texture2D.MostDetailedMip = mip;
  view.Texture2D.MipLevels = 1;
  ComPtr<ID3D11ShaderResourceView> result;
  if (FAILED(device->CreateShaderResourceView(texture, &view, &result))) throw std::runtime_error("test SRV failed");
  return result;
}

// An inverting 256-entry ramp of 10-bit values: out = (1023 - 4 i) / 1023.
NativeDisplayGamma InvertingRamp() {
  // The entries run from 1023 at i = 0 down to 3 at i = 255, so no value wraps below zero in the
  // unsigned table.
  NativeDisplayGamma gamma;
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) gamma.ramp[c][i] = static_cast<std::uint16_t>(1023 - 4 * i);
  }
  return gamma;
}

// Gives the 8-bit result of the inverting ramp: 64 becomes 767 / 1023 * 255 = 191.2, stored as
// 191, and 192 becomes 64.
std::uint8_t Inverted(std::uint8_t value) {
  return static_cast<std::uint8_t>(std::lround((1023.0 - 4.0 * value) / 1023.0 * 255.0));
}

// Two steps of slack absorb rounding differences between the GPU's filter and blend to 8 bits and
// the double arithmetic here.
void ExpectNear(const Rgba& seen, const Rgba& expected, const char* where) {
  for (int c = 0; c < 4; ++c) EXPECT_LE(std::abs(seen[c] - expected[c]), 2) << where << " channel " << c;
}

// Draw leaves its viewport bound on the context, and that lets a test read the placement without
// looking at pixels.
D3D11_VIEWPORT BoundViewport(ID3D11DeviceContext* context) {
  UINT count = 1;
  D3D11_VIEWPORT viewport{};
  context->RSGetViewports(&count, &viewport);
  return viewport;
}

// The whole road under a real device: a clear colour published through the
// bridge's hand-off, consumed, composed letterboxed with the guest's gamma,
// read back.
TEST(NativeFrameCompositorTest, ComposesAPublishedFrameLetterboxedWithGamma) {
  test::TestDevice d = test::MakeTestDevice();
  Bridge& bridge = BridgeInstance();
  ComPtr<ID3D11Texture2D> scene = test::MakeTexture(d.device.Get(), 64, 64);
  const Rgba colour{64, 128, 192, 255};
  test::Clear(d.device.Get(), d.context.Get(), scene.Get(), colour);
  test::BridgeDevice shared(d);
  {
    // The lock covers setting the gamma and publishing, and its scope ends before the consume call
    // below, which is made without it.
    BridgeLock lock(bridge);
    bridge.captured_gamma = InvertingRamp();
    PublishBridgeFrameLocked(bridge, scene.Get(), NativeFrameKind::Scene);
  }
  ComPtr<ID3D11Texture2D> window = test::MakeTexture(d.device.Get(), 200, 100);
  std::vector<Rgba> pixels;
  ASSERT_TRUE(ConsumePresentedFrameLocked([&](ID3D11Device& device, ID3D11DeviceContext& context,
                                              ID3D11ShaderResourceView& image, std::uint64_t, NativeFrameKind,
                                              const NativeDisplayGamma* gamma) {
    // The compositor is built from the device the consumer receives, since Draw refuses views and
    // contexts of another device.
    NativeFrameCompositor compositor(&device);
    compositor.Draw(&context, &image, test::TargetView(&device, window.Get()).Get(), true, gamma);
    pixels = test::ReadPixels(&device, &context, window.Get());
  }));
  ASSERT_EQ(pixels.size(), 200u * 100u);
  // 64 x 64 into 200 x 100: a 100 x 100 image at x = 50, black bars beside.
  const Rgba black{0, 0, 0, 255};
  const Rgba mapped{Inverted(colour[0]), Inverted(colour[1]), Inverted(colour[2]), 255};
  // Rows hold 200 pixels, so an index is y * 200 + x. Columns 10 and 190 lie in the bars, which
  // cover 0 to 49 and 150 to 199, while (52, 2) sits just inside the image's top left corner.
  ExpectNear(pixels[50 * 200 + 10], black, "left bar");
  ExpectNear(pixels[50 * 200 + 190], black, "right bar");
  ExpectNear(pixels[50 * 200 + 100], mapped, "centre");
  ExpectNear(pixels[2 * 200 + 52], mapped, "image corner");

  BridgeLock lock(bridge);
  // The bridge outlives this test, and a gamma left here would be applied to frames that later
  // tests publish through it.
  bridge.captured_gamma.reset();
}

// A squaring ramp: mapping before and after the filter give different
// results between two texels.
NativeDisplayGamma SquaringRamp() {
  // Entry i holds (i / 255) squared on the 10-bit scale, with 65025 = 255 * 255. Entry 128 is
  // 257.8, stored as 258.
  NativeDisplayGamma gamma;
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) gamma.ramp[c][i] = static_cast<std::uint16_t>(std::lround(i * i / 65025.0 * 1023.0));
  }
  return gamma;
}

// Rounds twice, as the values do on their way: first to the 10-bit ramp entry, then to 8 bits. 200
// gives entry 629 and then 157.
std::uint8_t Squared(std::uint8_t value) {
  return static_cast<std::uint8_t>(std::lround(std::lround(value * value / 65025.0 * 1023.0) / 1023.0 * 255.0));
}

// The operands promote to int, so b - a may be negative: from 200 to 0 at 0.515625 gives 96.9,
// rounded to 97.
std::uint8_t Between(std::uint8_t a, std::uint8_t b, double f) {
  return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
}

// Two different texels stretched over 64 pixels prove the image is really
// sampled, by the hardware filter without gamma and by the hand-made one,
// which maps each texel before filtering, with it.
TEST(NativeFrameCompositorTest, StretchSamplesTheSourceTexels) {
  test::TestDevice d = test::MakeTestDevice();
  const Rgba left{200, 40, 0, 255};
  const Rgba right{0, 80, 240, 255};
  const std::vector<Rgba> texels{left, right};
  ComPtr<ID3D11Texture2D> source =
      test::MakeTexture(d.device.Get(), 2, 1, D3D11_BIND_SHADER_RESOURCE, DXGI_FORMAT_R8G8B8A8_UNORM, 1, &texels);
  ComPtr<ID3D11Texture2D> window = test::MakeTexture(d.device.Get(), 64, 16);
  NativeFrameCompositor compositor(d.device.Get());
  const NativeDisplayGamma ramp = SquaringRamp();
  // Pixel 32's centre lies 0.515625 of the way from texel 0 to texel 1.
  const double f = (32.5 / 64.0) * 2.0 - 0.5;
  // The expected colours are mapped first and blended later. For red that gives 157 * 0.484375 =
  // 76, whereas blending first gives 97 and then a mapped 37, far outside the tolerance.
  const Rgba left_mapped{Squared(left[0]), Squared(left[1]), Squared(left[2]), 255};
  const Rgba right_mapped{Squared(right[0]), Squared(right[1]), Squared(right[2]), 255};
  struct Case {
    const char* name;
    const NativeDisplayGamma* gamma;
    Rgba left;
    Rgba right;
  };
  // The gamma block is uploaded when its bytes change, so the last case
  // finds the first case's constants again, not the second's.
  const ComPtr<ID3D11ShaderResourceView> source_view = SourceView(d.device.Get(), source.Get());
  // Taken before any draw, as the baseline for finding references the compositor or the context
  // still holds afterwards.
  const ULONG source_references = ReferenceCount(source_view.Get());
  for (const Case& c : {Case{"no gamma", nullptr, left, right}, Case{"gamma", &ramp, left_mapped, right_mapped},
                        Case{"no gamma again", nullptr, left, right}}) {
    compositor.Draw(d.context.Get(), source_view.Get(), test::TargetView(d.device.Get(), window.Get()).Get(), false,
                    c.gamma);
    // Nothing keeps the caller's frame image after the draw.
    EXPECT_EQ(ReferenceCount(source_view.Get()), source_references) << c.name;
    const std::vector<Rgba> pixels = test::ReadPixels(d.device.Get(), d.context.Get(), window.Get());
    const Rgba centre{Between(c.left[0], c.right[0], f), Between(c.left[1], c.right[1], f),
                      Between(c.left[2], c.right[2], f), 255};
    // Pixels 2 and 61 have their centres beyond the outer texel centres, so clamping must give the
    // pure end colours there. Pixel 32 is the one that shows the blend.
    ExpectNear(pixels[8 * 64 + 2], c.left, c.name);
    ExpectNear(pixels[8 * 64 + 61], c.right, c.name);
    ExpectNear(pixels[8 * 64 + 32], centre, c.name);
  }
}

TEST(NativeFrameCompositorTest, PlacesTheImageByTheViewSizes) {
  test::TestDevice d = test::MakeTestDevice();
  NativeFrameCompositor compositor(d.device.Get());
  struct Case {
    UINT source_width, source_height, source_mips, source_mip;
    UINT target_width, target_height;
    bool letterbox;
    D3D11_VIEWPORT expected;
  };
  // With letterbox, 1280 x 720 in 1000 x 1000 takes the full width and 1000 * 720 / 1280 = 562.5
  // rows, leaving (1000 - 562.5) / 2 = 218.75 above. Without it the 2:1 image is stretched over
  // all of 50 x 70.
  const Case cases[] = {
      {1280, 720, 1, 0, 1000, 1000, true, {0.0f, 218.75f, 1000.0f, 562.5f, 0.0f, 1.0f}},
      {64, 32, 2, 1, 64, 64, true, {0.0f, 16.0f, 64.0f, 32.0f, 0.0f, 1.0f}},
      {64, 32, 1, 0, 50, 70, false, {0.0f, 0.0f, 50.0f, 70.0f, 0.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    ComPtr<ID3D11Texture2D> source =
        test::MakeTexture(d.device.Get(), c.source_width, c.source_height, D3D11_BIND_SHADER_RESOURCE,
                          DXGI_FORMAT_R8G8B8A8_UNORM, c.source_mips);
    ComPtr<ID3D11Texture2D> target = test::MakeTexture(d.device.Get(), c.target_width, c.target_height);
    compositor.Draw(d.context.Get(), SourceView(d.device.Get(), source.Get(), c.source_mip).Get(),
                    test::TargetView(d.device.Get(), target.Get()).Get(), c.letterbox, nullptr);
    const D3D11_VIEWPORT seen = BoundViewport(d.context.Get());
    // Exact comparison is fine here, as the expected values, 218.75 and 562.5 included, have exact
    // float representations.
    EXPECT_EQ(seen.TopLeftX, c.expected.TopLeftX) << c.source_width;
    EXPECT_EQ(seen.TopLeftY, c.expected.TopLeftY) << c.source_width;
    EXPECT_EQ(seen.Width, c.expected.Width) << c.source_width;
    EXPECT_EQ(seen.Height, c.expected.Height) << c.source_width;
  }
}

// Each case departs from a drawable setup in one respect, so the message shows which check refused
// it. The contexts are a deferred one of the right device and an immediate one of the wrong
// device, and both get the same text.
TEST(NativeFrameCompositorTest, RefusesWhatItCannotCompose) {
  test::TestDevice d = test::MakeTestDevice();
  test::TestDevice other = test::MakeTestDevice();
  NativeFrameCompositor compositor(d.device.Get());
  ComPtr<ID3D11DeviceContext> deferred;
  ASSERT_HRESULT_SUCCEEDED(d.device->CreateDeferredContext(0, &deferred));
  ComPtr<ID3D11Texture2D> image = test::MakeTexture(d.device.Get(), 8, 8);
  ComPtr<ID3D11Texture2D> half =
      test::MakeTexture(d.device.Get(), 8, 8, D3D11_BIND_SHADER_RESOURCE, DXGI_FORMAT_R16G16B16A16_FLOAT);
  ComPtr<ID3D11Texture2D> window = test::MakeTexture(d.device.Get(), 8, 8);
  ComPtr<ID3D11Texture2D> foreign = test::MakeTexture(other.device.Get(), 8, 8);
  ComPtr<ID3D11ShaderResourceView> image_view = SourceView(d.device.Get(), image.Get());
  ComPtr<ID3D11RenderTargetView> window_view = test::TargetView(d.device.Get(), window.Get());
  // The views are held by ComPtr because several are made inside the table below and have no other
  // owner until the loop uses them.
  struct Case {
    ID3D11DeviceContext* context;
    ComPtr<ID3D11ShaderResourceView> source;
    ComPtr<ID3D11RenderTargetView> target;
    const char* error;
  };
  const Case cases[] = {
      {deferred.Get(), image_view, window_view, "native frame compositor context mismatch"},
      {other.context.Get(), image_view, window_view, "native frame compositor context mismatch"},
      {d.context.Get(), SourceView(other.device.Get(), foreign.Get()), window_view,
       "native frame source device mismatch"},
      {d.context.Get(), image_view, test::TargetView(other.device.Get(), foreign.Get()),
       "native frame target device mismatch"},
      {d.context.Get(), SourceView(d.device.Get(), half.Get()), window_view,
       "native frame compositor requires tone-mapped RGBA8 2D views"},
      {d.context.Get(), SourceView(d.device.Get(), window.Get()), window_view,
       "native frame source aliases destination"},
  };
  // Letterbox stays on and gamma stays null for each case, so neither can be what makes Draw
  // throw.
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { compositor.Draw(c.context, c.source.Get(), c.target.Get(), true, nullptr); }), c.error);
  }
}

}  // namespace
}  // namespace qel::native
