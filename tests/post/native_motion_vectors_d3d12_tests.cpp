// The camera pass on Direct3D 12: the motion target read back for a camera
// turned by a known angle equals the reprojection computed on the CPU from
// the same matrices and depth; a moving box drawn again over the scene
// depth carries its own motion, the still picture around it none.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "native_graphics/post/native_motion_vector_pass.h"
#include "native_graphics/resources/native_depth_target.h"
#include "native_graphics/resources/native_index_buffer.h"
#include "native_graphics/resources/native_vertex_buffer.h"
#include "post/native_motion_read_back.h"
#include "test_support/sampled_draws.h"
#include "test_support/suite_d3d12_backend.h"

namespace qel::native {
namespace {

using testing::HalfToFloat;
const auto Turned = testing::TurnedMotionCamera;

constexpr std::uint32_t kWidth = 16;
constexpr std::uint32_t kHeight = 8;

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
    testing::MotionFrames frames;
    frames.width = kWidth;
    frames.height = kHeight;
    frames.depth_value = depth_value;
    frames.cameras = {Turned(0.0), Turned(2.0)};
    const auto& cameras = frames.cameras;
    const NativeMotionVectorResult result = testing::RecordMotionFrames(*device_, state, depth, frames)[1];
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

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t word, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(word >> (8 * (bytes - 1 - i))));
}

// A box's face, x -3 to 3 and y -1.5 to 1.5 at depth 5, as a guest keeps
// it (big-endian float3 positions, 16-bit indices), drawn again by the
// velocity pass moved by 0.5 along x since the frame before; and once from
// behind the previous camera, which gives it no previous position.
TEST_F(MotionVectorsD3D12Test, AMovingBoxCarriesItsOwnMotion) {
  ASSERT_NE(device_, nullptr);
  constexpr std::uint32_t kBoxWidth = 32;
  constexpr std::uint32_t kBoxHeight = 16;
  constexpr float kX = 3.0f, kY = 1.5f, kZ = 5.0f, kDx = 0.5f;
  std::vector<std::uint8_t> vertices;
  for (const std::array<float, 3> p : {std::array<float, 3>{-kX, -kY, kZ}, std::array<float, 3>{kX, -kY, kZ},
                                       std::array<float, 3>{kX, kY, kZ}, std::array<float, 3>{-kX, kY, kZ}}) {
    for (const float c : p) {
      std::uint32_t bits;
      std::memcpy(&bits, &c, 4);
      PutBigEndian(vertices, bits, 4);
    }
  }
  std::vector<std::uint8_t> indices;
  for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) PutBigEndian(indices, i, 2);
  const std::shared_ptr<NativeRenderBackend> owner(device_, [](NativeRenderBackend*) {});
  auto vertex = std::make_shared<NativeVertexBuffer>(
      *device_, std::vector<NativeVertexConversion>{{0, 0, 3, kGuestTypeFloat3}}, 12, 12, vertices, false, nullptr, 0);
  auto index = std::make_shared<NativeIndexBuffer>(*device_, indices, 2, nullptr);
  auto layout = std::make_shared<NativeOwnedInputLayout>();
  layout->Append({"POSITION", 0, 6, 0, 0, 0, 0});
  const NativeMotionCamera camera = Turned(0.0);
  const double p00 = camera.projection[0], p11 = camera.projection[5];
  struct Case {
    const char* what;
    float previous_z;  // the previous world's translation along z
    double motion;     // on the box, in viewport widths
  };
  const Case cases[] = {{"moved", 0.0f, -kDx * p00 / kZ * 0.5}, {"behind the previous camera", -20.0f, 0.0}};
  for (const Case& c : cases) {
    NativeMotionVelocityDraw box;
    box.retained_draw = std::make_shared<NativeRetainedDraw>(owner, vertex, index, layout, 12, 0, 6, 0);
    box.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kDx, 0, 0, 1};
    box.previous_world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, c.previous_z, 1};
    auto draws = std::make_shared<NativeMotionVelocityDraws>(NativeMotionVelocityDraws{box});
    NativeMotionVectors state;
    NativeDepthTarget depth(*device_, kBoxWidth, kBoxHeight, 40, 1, 0.0f, true);
    testing::MotionFrames frames;
    frames.width = kBoxWidth;
    frames.height = kBoxHeight;
    frames.view_key = 2;
    frames.cameras = {camera, camera};
    frames.velocity_draws = draws;
    const auto results = testing::RecordMotionFrames(*device_, state, depth, frames);
    EXPECT_TRUE(results[0].reset) << c.what;
    EXPECT_FALSE(results[1].reset) << c.what;
    EXPECT_EQ(state.velocity_draws, 1u) << c.what;
    EXPECT_EQ(state.skipped, 0u) << c.what;
    const std::vector<std::uint8_t> pixels = device_->ReadRenderTarget(*state.resources->target);
    ASSERT_EQ(pixels.size(), std::size_t{kBoxWidth} * kBoxHeight * 4);
    // On the box's plane a pixel's motion is the translation seen at depth 5.
    std::uint32_t inside = 0, outside = 0;
    for (std::uint32_t y = 0; y < kBoxHeight; ++y) {
      for (std::uint32_t x = 0; x < kBoxWidth; ++x) {
        const double u = (x + 0.5) / kBoxWidth, v = (y + 0.5) / kBoxHeight;
        // The pixel's point on the plane, in world x and y.
        const double wx = (2 * u - 1) * kZ / p00, wy = (1 - 2 * v) * kZ / p11;
        const double margin_x = kZ / p00 * 2.0 / kBoxWidth, margin_y = kZ / p11 * 2.0 / kBoxHeight;
        const bool on = wx > -kX + kDx + margin_x && wx < kX + kDx - margin_x && std::abs(wy) < kY - margin_y;
        const bool off = wx < -kX + kDx - margin_x || wx > kX + kDx + margin_x || std::abs(wy) > kY + margin_y;
        if (!on && !off) continue;  // an edge pixel, partly covered
        std::uint16_t halves[2];
        std::memcpy(halves, pixels.data() + (y * kBoxWidth + x) * 4, 4);
        const double expected = on ? c.motion : 0.0;
        EXPECT_NEAR(HalfToFloat(halves[0]), expected, 1e-3)
            << c.what << ": " << x << "," << y << (on ? " on the box" : " beside it");
        EXPECT_NEAR(HalfToFloat(halves[1]), 0.0, 1e-3) << c.what << ": " << x << "," << y;
        ++(on ? inside : outside);
      }
    }
    EXPECT_GT(inside, 40u) << c.what;
    EXPECT_GT(outside, 40u) << c.what;
    state.ReleaseResources();
  }
  EXPECT_LT(cases[0].motion, -0.01) << "the box moves by more than a tenth of a pixel";
}

}  // namespace
}  // namespace qel::native
