#include "native_graphics/presentation/native_window_compositor.h"

#include "native_graphics/backend/d3d12/native_d3d12_backend.h"

#include <gtest/gtest.h>

#include "test_support/sampled_draws.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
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
  desc.sampled = target;
  return desc;
}

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// 2 x 2 source: red, green / blue, white, each with a distinct level.
constexpr std::array<std::uint8_t, 16> kSource{255, 0, 128, 255, 0, 255, 0, 255,
                                               0, 0, 255, 255, 255, 255, 255, 255};

// Inverts every channel: output code 1023 - 4 x input.
NativeDisplayGamma InvertingRamp() {
  NativeDisplayGamma gamma;
  for (auto& row : gamma.ramp) {
    for (std::uint32_t i = 0; i < 256; ++i) row[i] = static_cast<std::uint16_t>(1023 - 4 * i);
  }
  return gamma;
}

int Inverted(int level) { return static_cast<int>((1023.0 - 4.0 * level) / 1023.0 * 255.0 + 0.5); }

class WindowCompositorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = CreateNativeD3D12Backend(false, 0);
    compositor_ = std::make_unique<NativeBackendCompositor>(*backend_);
    source_ = backend_->CreateTexture(Desc(2, 2, false), kSource);
    ASSERT_NE(source_, nullptr);
    const std::vector<std::uint8_t> contents = backend_->ReadTexture(*source_);
    ASSERT_EQ(contents, std::vector<std::uint8_t>(kSource.begin(), kSource.end()));
  }

  // Composes the source into an 8 x 4 target and reads it back.
  std::vector<std::uint8_t> Compose(bool letterbox, const NativeDisplayGamma* gamma, bool automatic) {
    target_ = backend_->CreateRenderTarget(Desc(8, 4, true));
    backend_->BeginFrame();
    compositor_->Draw(backend_->Recorder(0), *source_, *target_, letterbox, gamma, automatic);
    backend_->Submit();
    return backend_->ReadRenderTarget(*target_);
  }

  static Pixel At(const std::vector<std::uint8_t>& pixels, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * 8 + x) * 4;
    return {pixels.at(at), pixels.at(at + 1), pixels.at(at + 2), pixels.at(at + 3)};
  }

  static void ExpectNear(const Pixel& actual, const Pixel& expected, const std::string& where) {
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_LE(std::abs(actual[c] - expected[c]), 1) << where << " channel " << c << ": " << actual[c]
                                                       << " expected " << expected[c];
    }
  }

  std::unique_ptr<NativeRenderBackend> backend_;
  std::unique_ptr<NativeBackendCompositor> compositor_;
  std::unique_ptr<NativeBackendTexture> source_;
  std::unique_ptr<NativeBackendRenderTarget> target_;
};

TEST_F(WindowCompositorTest, LetterboxesWithBlackBarsAndAppliesGammaToSourcePixels) {
  const NativeDisplayGamma gamma = InvertingRamp();
  struct Case {
    const char* name;
    const NativeDisplayGamma* gamma;
    Pixel red, green, blue, white;
  };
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
      for (std::uint32_t x : {0u, 1u, 6u, 7u}) {
        ExpectNear(At(pixels, x, y), {0, 0, 0, 255}, std::string(c.name) + " bar " + std::to_string(x));
      }
    }
    if (!testing::SampledDrawsCanBeChecked()) continue;  // the bars are drawn without sampling
    ExpectNear(At(pixels, 2, 0), c.red, std::string(c.name) + " red");
    ExpectNear(At(pixels, 3, 1), c.red, std::string(c.name) + " red block");
    ExpectNear(At(pixels, 5, 0), c.green, std::string(c.name) + " green");
    ExpectNear(At(pixels, 2, 3), c.blue, std::string(c.name) + " blue");
    ExpectNear(At(pixels, 4, 2), c.white, std::string(c.name) + " white");
  }
}

TEST_F(WindowCompositorTest, PlainBilinearFillsTheLetterboxRectangle) {
  // 2 x 2 into 8 x 4 letterboxed: x 2 to 6; the image's corners keep their colours.
  const std::vector<std::uint8_t> pixels = Compose(true, nullptr, false);
  ExpectNear(At(pixels, 1, 1), {0, 0, 0, 255}, "bar");
  ExpectNear(At(pixels, 6, 2), {0, 0, 0, 255}, "bar");
  if (!testing::SampledDrawsCanBeChecked()) GTEST_SKIP() << "sampled pixels are not checked under Wine";
  ExpectNear(At(pixels, 2, 0), {255, 0, 128, 255}, "red corner");
  ExpectNear(At(pixels, 5, 3), {255, 255, 255, 255}, "white corner");
}

TEST_F(WindowCompositorTest, RefusesATargetsOwnTextureAsTheSource) {
  target_ = backend_->CreateRenderTarget(Desc(8, 4, true));
  ASSERT_NE(target_->Texture(), nullptr);
  backend_->BeginFrame();
  EXPECT_EQ(ErrorOf([&] {
              compositor_->Draw(backend_->Recorder(0), *target_->Texture(), *target_, true, nullptr, true);
            }),
            "invalid backend compositor source/target");
  backend_->Submit();
}

}  // namespace
}  // namespace qel::native
