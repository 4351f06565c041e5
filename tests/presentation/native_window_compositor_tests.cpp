/*
 * Draws a tiny source texture into a small target through the window compositor and compares the
 * pixels read back. The same tests run on a Direct3D 12 and a Direct3D 11 back-end, chosen by the
 * test parameter. SetUp builds the back-end, the compositor on top of it and a 2 x 2 source;
 * Compose then records one draw in a frame, submits it and reads the target. Pixels that depend on
 * sampling are compared only where the probe says they can be, while the letterbox bars are
 * checked on both devices.
 */
#include "native_graphics/presentation/native_window_compositor.h"

#include "native_graphics/backend/d3d11/native_d3d11_backend.h"
#include "native_graphics/backend/d3d12/native_d3d12_backend.h"

#include <gtest/gtest.h>

#include "test_support/sampled_draws.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::native {
namespace {

using Pixel = std::array<int, 4>;

constexpr std::uint32_t kFormat = 28;  // R8G8B8A8_UNORM

NativeBackendTextureDesc Desc(std::uint32_t width, std::uint32_t height, bool target) {
  NativeBackendTextureDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = kFormat;
  desc.render_target = target;
  // A target can also be sampled. Source textures pass false and get their pixels when they are
  // created.
  desc.sampled = target;
  return desc;
}

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  // Returned when nothing was thrown, so a missing refusal shows up as a mismatch in the message.
  return "no error";
}

// 2 x 2 source: red, green / blue, white, each with a distinct level.
constexpr std::array<std::uint8_t, 16> kSource{255, 0, 128, 255, 0, 255, 0, 255,
                                               0, 0, 255, 255, 255, 255, 255, 255};

// Inverts every channel: output code 1023 - 4 x input.
NativeDisplayGamma InvertingRamp() {
  NativeDisplayGamma gamma;
  for (auto& row : gamma.ramp) {
    // Input 0 gives 1023 and input 255 gives 1023 - 1020 = 3, so the code never drops below zero
    // and wraps in the unsigned 16-bit entry.
    for (std::uint32_t i = 0; i < 256; ++i) row[i] = static_cast<std::uint16_t>(1023 - 4 * i);
  }
  return gamma;
}

// The 8-bit level expected after the ramp, rounded to nearest. Level 0 gives 255, level 128 gives
// 511 / 1023 x 255 = 127.4, so 127, and level 255 gives 0.7, so 1 and not 0.
int Inverted(int level) { return static_cast<int>((1023.0 - 4.0 * level) / 1023.0 * 255.0 + 0.5); }

// The compositor is written against the back-end interface: every path runs
// on both devices.
struct BackendKind {
  const char* name;
  // A plain function pointer, which is enough because the lambdas in the table capture nothing.
  std::unique_ptr<NativeRenderBackend> (*create)();
};

// GoogleTest finds this by its name and prints the back-end's name for a failing parameter instead
// of its raw bytes.
void PrintTo(const BackendKind& kind, std::ostream* out) { *out << kind.name; }

const BackendKind kBackends[] = {
    {"D3D12", [] { return CreateNativeD3D12Backend(false, 0); }},
    {"D3D11", [] { return CreateNativeD3D11Backend({0, 0}); }},
};

// Direct3D 11 samples wherever it runs; Direct3D 12 only where the probe's
// descriptor table reads back.
bool SampledPixelsChecked(const BackendKind& kind) {
  // The probe is consulted only for D3D12, because the first half already answers for the other
  // back-end. Wrapping the name in std::string compares text, not pointers.
  return std::string(kind.name) != "D3D12" || testing::SampledDrawsCanBeChecked();
}

class WindowCompositorTest : public ::testing::TestWithParam<BackendKind> {
 protected:
  void SetUp() override {
    backend_ = GetParam().create();
    // The compositor is built on a reference to the back-end, so the back-end has to exist first
    // and outlive it.
    compositor_ = std::make_unique<NativeBackendCompositor>(*backend_);
    source_ = backend_->CreateTexture(Desc(2, 2, false), kSource);
    ASSERT_NE(source_, nullptr);
    // Reading the source back first separates a bad upload from a bad draw. If it differs, the
    // fatal assertion here keeps the test body from running.
    const std::vector<std::uint8_t> contents = backend_->ReadTexture(*source_);
    ASSERT_EQ(contents, std::vector<std::uint8_t>(kSource.begin(), kSource.end()));
  }

  // The qualified name is needed: inside the class the plain name finds this member, which takes
  // no argument.
  bool SampledPixelsChecked() const { return qel::native::SampledPixelsChecked(GetParam()); }

  // Composes the source into a target (8 x 4 unless told) and reads it back.
  std::vector<std::uint8_t> Compose(bool letterbox, const NativeDisplayGamma* gamma, bool automatic,
                                    NativeBackendTexture* source = nullptr, std::uint32_t width = 8,
                                    std::uint32_t height = 4) {
    // Each call replaces the previous target, which was already read back by then.
    target_ = backend_->CreateRenderTarget(Desc(width, height, true));
    backend_->BeginFrame();
    compositor_->Draw(backend_->Recorder(0), source ? *source : *source_,
                      *target_, letterbox, gamma, automatic);
    // The order is fixed: begin the frame, record, submit, and only then read. Before the submit
    // the recorded draw has not been sent to the device.
    backend_->Submit();
    return backend_->ReadRenderTarget(*target_);
  }

  static Pixel At(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y,
                  std::uint32_t width = 8) {
    // Four bytes per pixel and rows without padding: x 5, y 3 at width 8 is (24 + 5) x 4 = 116.
    // The width must match the composed target. The at() calls throw instead of reading past the
    // end.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels.at(at), pixels.at(at + 1), pixels.at(at + 2), pixels.at(at + 3)};
  }

  static void ExpectNear(const Pixel& actual, const Pixel& expected, const std::string& where) {
    for (std::size_t c = 0; c < 4; ++c) {
      // One level of difference is allowed for rounding in the device.
      EXPECT_LE(std::abs(actual[c] - expected[c]), 1) << where << " channel " << c << ": " << actual[c]
                                                       << " expected " << expected[c];
    }
  }

  // Members are destroyed in reverse order, so the target, the source and the compositor are gone
  // before the back-end that made them. Keep this one first.
  std::unique_ptr<NativeRenderBackend> backend_;
  std::unique_ptr<NativeBackendCompositor> compositor_;
  std::unique_ptr<NativeBackendTexture> source_;
  std::unique_ptr<NativeBackendRenderTarget> target_;
};

TEST_P(WindowCompositorTest, LetterboxesWithBlackBarsAndAppliesGammaToSourcePixels) {
  const NativeDisplayGamma gamma = InvertingRamp();
  struct Case {
    const char* name;
    const NativeDisplayGamma* gamma;
    Pixel red, green, blue, white;
  };
  // Alpha is 255 in both cases, since the ramp applies to the colour channels only.
  const Case cases[] = {
      {"no gamma", nullptr, {255, 0, 128, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}},
      {"inverting ramp", &gamma, {Inverted(255), Inverted(0), Inverted(128), 255},
       {Inverted(0), Inverted(255), Inverted(0), 255}, {Inverted(0), Inverted(0), Inverted(255), 255},
       {Inverted(255), Inverted(255), Inverted(255), 255}},
  };
  for (const Case& c : cases) {
    // Scale 2 exactly: the image is columns 2 to 5, each source pixel a 2 x 2 block.
    const std::vector<std::uint8_t> pixels = Compose(true, c.gamma, true);
    ASSERT_EQ(pixels.size(), 8u * 4u * 4u) << c.name;
    for (std::uint32_t y = 0; y < 4; ++y) {
      // The image is 4 wide in a target of 8, leaving two columns on each side. They must stay
      // black with the inverting ramp too: gamma applied to the bars would turn them white.
      for (std::uint32_t x : {0u, 1u, 6u, 7u}) {
        ExpectNear(At(pixels, x, y), {0, 0, 0, 255}, std::string(c.name) + " bar " + std::to_string(x));
      }
    }
    if (!SampledPixelsChecked()) continue;  // the bars are drawn without sampling
    ExpectNear(At(pixels, 2, 0), c.red, std::string(c.name) + " red");
    // Belongs to the same 2 x 2 block as the pixel above. Equal colour shows that a whole-number
    // scale does not blend neighbouring source pixels.
    ExpectNear(At(pixels, 3, 1), c.red, std::string(c.name) + " red block");
    ExpectNear(At(pixels, 5, 0), c.green, std::string(c.name) + " green");
    ExpectNear(At(pixels, 2, 3), c.blue, std::string(c.name) + " blue");
    ExpectNear(At(pixels, 4, 2), c.white, std::string(c.name) + " white");
  }
}

TEST_P(WindowCompositorTest, PlainBilinearFillsTheLetterboxRectangle) {
  // 2 x 2 into 8 x 4 letterboxed: x 2 to 6; the image's corners keep their colours.
  const std::vector<std::uint8_t> pixels = Compose(true, nullptr, false);
  // Columns 1 and 6 touch the image from outside, so an image one pixel too wide would show here.
  // They are checked before the skip because they need no sampling.
  ExpectNear(At(pixels, 1, 1), {0, 0, 0, 255}, "bar");
  ExpectNear(At(pixels, 6, 2), {0, 0, 0, 255}, "bar");
  if (!SampledPixelsChecked()) GTEST_SKIP() << testing::SampledDrawsSkipReason();
  // The centre of this pixel falls at 0.25 in source pixels, outside the first source centre at
  // 0.5. With the edge clamped there is nothing to blend with, so the colour is exact.
  ExpectNear(At(pixels, 2, 0), {255, 0, 128, 255}, "red corner");
  ExpectNear(At(pixels, 5, 3), {255, 255, 255, 255}, "white corner");
}

TEST_P(WindowCompositorTest, AreaFilterAveragesEachWindowPixelsFootprintAfterGamma) {
  if (!SampledPixelsChecked()) GTEST_SKIP() << testing::SampledDrawsSkipReason();
  // 4 x 4 into 2 x 2: ratio 0.5, area filter with 2 taps per axis, so each
  // window pixel is the mean of one 2 x 2 block of source pixels.
  constexpr std::array<std::uint8_t, 64> kQuads{
      255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,  //
      255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,  //
      0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255,  //
      0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  auto source = backend_->CreateTexture(Desc(4, 4, false), kQuads);
  ASSERT_NE(source, nullptr);
  const NativeDisplayGamma gamma = InvertingRamp();
  struct Case {
    const char* name;
    const NativeDisplayGamma* gamma;
    Pixel top_left, top_right, bottom_left, bottom_right;
  };
  // The mean of a dark and a bright source pixel after the ramp: (255 + 1 + 1) / 2 = 128, where
  // the extra 1 rounds up.
  const int half = (Inverted(0) + Inverted(255) + 1) / 2;
  const Case cases[] = {
      {"no gamma", nullptr, {255, 0, 0, 255}, {0, 0, 0, 255}, {0, 128, 128, 255}, {128, 128, 128, 255}},
      {"inverting ramp", &gamma, {Inverted(255), Inverted(0), Inverted(0), 255},
       {Inverted(0), Inverted(0), Inverted(0), 255}, {Inverted(0), half, half, 255}, {half, half, half, 255}},
  };
  for (const Case& c : cases) {
    // No letterbox, so the image fills the 2 x 2 target. The automatic choice meets a target
    // smaller than its source and takes the area filter.
    const std::vector<std::uint8_t> pixels = Compose(false, c.gamma, true, source.get(), 2, 2);
    ASSERT_EQ(pixels.size(), 2u * 2u * 4u) << c.name;
    // The width of 2 must be passed, because the default of 8 would index past these 16 bytes for
    // the lower row.
    ExpectNear(At(pixels, 0, 0, 2), c.top_left, std::string(c.name) + " top left");
    ExpectNear(At(pixels, 1, 0, 2), c.top_right, std::string(c.name) + " top right");
    ExpectNear(At(pixels, 0, 1, 2), c.bottom_left, std::string(c.name) + " bottom left");
    ExpectNear(At(pixels, 1, 1, 2), c.bottom_right, std::string(c.name) + " bottom right");
  }
}

TEST_P(WindowCompositorTest, RefusesATargetsOwnTextureAsTheSource) {
  target_ = backend_->CreateRenderTarget(Desc(8, 4, true));
  ASSERT_NE(target_->Texture(), nullptr);
  backend_->BeginFrame();
  EXPECT_EQ(ErrorOf([&] {
              // The draw would read and write one texture at the same time. It is refused with an
              // exception, not drawn wrongly.
              compositor_->Draw(backend_->Recorder(0), *target_->Texture(), *target_, true, nullptr, true);
            }),
            "invalid backend compositor source/target");
  // The frame was begun before the refused draw, so it is still submitted to close it.
  backend_->Submit();
}

// Runs every test above once per back-end. The name becomes part of the test's name, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, WindowCompositorTest, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<BackendKind>& info) { return info.param.name; });

}  // namespace
}  // namespace qel::native
