// The camera pass on Direct3D 12: the motion target read back for a camera
// turned by a known angle equals the reprojection computed on the CPU from
// the same matrices and depth.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "native_graphics/post/native_motion_vector_pass.h"
#include "native_graphics/resources/native_depth_target.h"
#include "test_support/sampled_draws.h"
#include "test_support/suite_d3d12_backend.h"

namespace qel::native {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint32_t kWidth = 16;
constexpr std::uint32_t kHeight = 8;

NativeMotionCamera Turned(double yaw_degrees) {
  const double yaw = yaw_degrees * kPi / 180.0;
  const double c = std::cos(yaw), s = std::sin(yaw);
  NativeMotionCamera camera;
  // The view of a camera turned about y: the transposed rotation.
  camera.view = {static_cast<float>(c), 0, static_cast<float>(s), 0, 0, 1, 0, 0, static_cast<float>(-s), 0,
                 static_cast<float>(c), 0, 0, 0, 0, 1};
  const float ys = static_cast<float>(1.0 / std::tan(0.5));
  const float n = 0.1f, f = 1000.0f;
  camera.projection = {ys / 2, 0, 0, 0, 0, ys, 0, 0, 0, 0, f / (f - n), 1, 0, 0, -n * f / (f - n), 0};
  return camera;
}

NativeMotionCameraSnapshot SnapshotOf(const NativeMotionCamera& camera, std::uint64_t frame) {
  NativeMotionCameraSnapshot s{};
  std::memcpy(s.view, camera.view.data(), 64);
  std::memcpy(s.projection, camera.projection.data(), 64);
  s.frame = frame;
  s.viewport[2] = kWidth;
  s.viewport[3] = kHeight;
  s.render_width = kWidth;
  s.render_height = kHeight;
  return s;
}

float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 1024), static_cast<int>(exponent) - 25);
  }
  return sign ? -value : value;
}

class MotionVectorsD3D12Test : public test::SuiteD3D12Backend<> {};

TEST_F(MotionVectorsD3D12Test, TheCameraPassMatchesTheCpuReprojection) {
  ASSERT_NE(device_, nullptr);
  const bool sampled = testing::SampledDrawsCanBeChecked();
  // Depth 0 is the sky, read as 0 also where sampled reads give zeros.
  for (const float depth_value : {0.0f, 0.5f}) {
    if (depth_value != 0.0f && !sampled) {
      RecordProperty("geometry_pixels", testing::SampledDrawsSkipReason());
      continue;
    }
    NativeMotionVectors state;
    NativeDepthTarget depth(*device_, kWidth, kHeight, 40, 1, 0.0f, true);
    ASSERT_NE(depth.target->Texture(), nullptr);
    const NativeMotionCamera cameras[2] = {Turned(0.0), Turned(2.0)};
    NativeMotionVectorResult result;
    for (std::uint64_t frame = 1; frame <= 2; ++frame) {
      device_->BeginFrame();
      NativeBackendRecorder& recorder = device_->Recorder(0);
      ClearNativeDepthStencil(recorder, depth, true, false, depth_value, 0);
      NativeMotionVectorRequest request;
      request.backend = device_;
      request.recorder = &recorder;
      request.scene_depth = depth.target.get();
      request.depth_format = 40;
      request.target_width = kWidth;
      request.target_height = kHeight;
      request.viewport = {0, 0, kWidth, kHeight, 0, 1};
      request.view_key = 1;
      request.frame = frame;
      request.camera = cameras[frame - 1];
      result = RecordNativeMotionVectors(state, request);
      device_->Submit();
    }
    ASSERT_FALSE(result.reset);
    const auto reprojection = NativeReprojection(SnapshotOf(cameras[1], 2), SnapshotOf(cameras[0], 1));
    ASSERT_TRUE(reprojection.has_value());
    const NativeMatrix4d& m = depth_value > 0.0f ? reprojection->geometry : reprojection->sky;
    const std::vector<std::uint8_t> pixels = device_->ReadRenderTarget(*state.resources->target);
    ASSERT_EQ(pixels.size(), std::size_t{kWidth} * kHeight * 4);
    double largest = 0.0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const double u = (x + 0.5) / kWidth, v = (y + 0.5) / kHeight;
        const double p[4] = {2 * u - 1, 1 - 2 * v, 1.0 - depth_value, 1};
        double q[4] = {};
        for (int c = 0; c < 4; ++c) {
          for (int k = 0; k < 4; ++k) q[c] += p[k] * m[k * 4 + c];
        }
        const double ex = q[0] / q[3] * 0.5 + 0.5 - u;
        const double ey = q[1] / q[3] * -0.5 + 0.5 - v;
        std::uint16_t halves[2];
        std::memcpy(halves, pixels.data() + (y * kWidth + x) * 4, 4);
        EXPECT_NEAR(HalfToFloat(halves[0]), ex, 1e-3) << x << "," << y << " depth " << depth_value;
        EXPECT_NEAR(HalfToFloat(halves[1]), ey, 1e-3) << x << "," << y << " depth " << depth_value;
        largest = std::max(largest, std::abs(ex));
      }
    }
    EXPECT_GT(largest, 0.01) << "the turn moves the picture";
    state.ReleaseResources();
  }
}

}  // namespace
}  // namespace qel::native
