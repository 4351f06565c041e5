#include "native_graphics/scene/native_camera_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qel::native {
namespace {

NativeCameraBlock Camera(float x, float fov = 1.0f) {
  NativeCameraBlock block{};
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1};
  std::memcpy(block.matrix, m, sizeof(m));
  block.angle = fov;
  block.identity[0] = 7;
  return block;
}

TEST(NativeCameraAspectTest, FactorsByRenderSize) {
  struct Case {
    NativeAspectMode mode;
    std::int32_t width, height;
    float viewport_width, viewport_height;
    float factor;
  };
  const float four_thirds = static_cast<float>((16.0 / 9.0) / (4.0 / 3.0));
  const Case cases[] = {
      {NativeAspectMode::kNative, 1920, 1080, 1920, 1080, 1.0f},
      {NativeAspectMode::kNative, 2560, 1080, 2560, 1080, 1.0f},
      {NativeAspectMode::kNative, 1280, 960, 1280, 960, four_thirds},
      {NativeAspectMode::kNative, 1280, 1024, 1280, 1024, four_thirds},  // narrower than 4:3 still 4/3
      {NativeAspectMode::kNative, 1600, 1000, 1600, 1000, static_cast<float>((16.0 / 9.0) / 1.6)},
      {NativeAspectMode::kNative, 1280, 960, 1920, 1080, 1.0f},  // the guest's viewport is not the render size
      {NativeAspectMode::kNative, 0, 0, 0, 0, 1.0f},
      {NativeAspectMode::kNative, 1280, 960, 1280, 0, 1.0f},
      {NativeAspectMode::kStretch, 1280, 960, 1280, 960, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeAspectFactor(c.mode, c.width, c.height, c.viewport_width, c.viewport_height), c.factor)
        << c.width << "x" << c.height;
  }
}

TEST(NativeCameraAspectTest, WideningKeepsItsLimits) {
  const float k = 4.0f / 3.0f;
  EXPECT_EQ(WidenNativeFieldOfView(k, 1.0f), static_cast<float>(2.0 * std::atan(std::tan(0.5) * k)));
  EXPECT_EQ(WidenNativeFieldOfView(k, 3.1f), 3.0f);
  EXPECT_EQ(WidenNativeFieldOfView(1.0f, 3.1f), 3.1f);
  EXPECT_EQ(WidenNativeFieldOfView(k, -1.0f), -1.0f);
  EXPECT_TRUE(std::isnan(WidenNativeFieldOfView(k, std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(WidenNativeFieldOfView(std::numeric_limits<float>::infinity(), 1.0f), 1.0f);
}

TEST(NativeCameraInterpolationTest, BlendsConsecutiveTicksAndSnapsOtherwise) {
  struct Case {
    const char* title;
    NativeCameraBlock next;
    std::uint64_t tick;
    bool blends;
  };
  NativeCameraBlock other_identity = Camera(2);
  other_identity.identity[0] = 8;
  NativeCameraBlock turned = Camera(2);
  // 90 degrees about y.
  const float m[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1};
  std::memcpy(turned.matrix, m, sizeof(m));
  const Case cases[] = {
      {"next tick", Camera(2), 11, true},
      {"a tick skipped", Camera(2), 12, false},
      {"other identity", other_identity, 11, false},
      {"eye moved 51", Camera(51), 11, false},
      {"field of view by 0.3", Camera(2, 1.3f), 11, false},
      {"turned 90 degrees", turned, 11, false},
  };
  for (const Case& c : cases) {
    NativeCameraInterpolationState state;
    InterpolateNativeCamera(state, Camera(0), 10, 0.5f);
    const NativeCameraBlock out = InterpolateNativeCamera(state, c.next, c.tick, 0.5f);
    EXPECT_EQ(out.matrix[12], c.blends ? 1.0f : c.next.matrix[12]) << c.title;
  }
  NativeCameraInterpolationState state;
  InterpolateNativeCamera(state, Camera(0), 10, 0.5f);
  EXPECT_EQ(InterpolateNativeCamera(state, Camera(4), 11, 2.0f).matrix[12], 4.0f);   // alpha clamped to 1
  EXPECT_EQ(InterpolateNativeCamera(state, Camera(4), 11, -1.0f).matrix[12], 0.0f);  // and to 0
  state.valid = false;
  EXPECT_EQ(InterpolateNativeCamera(state, Camera(6), 12, 0.5f).matrix[12], 6.0f);
}

}  // namespace
}  // namespace qel::native
